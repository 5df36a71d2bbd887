#include "video/ui/store_tool_bar.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

#include "video/ui/store_pictures.h"

namespace kx::app {

namespace {

// A picture over a one-line caption in the system font of 10, dark grey, as wide as `width`.
QToolButton* makeCaptionedButton(QWidget* parent, const QString& caption, const QString& picture,
                                 const QSize& pictureSize, int width) {
    auto* button = new QToolButton(parent);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setAutoRaise(true);
    button->setText(caption);
    button->setIcon(QIcon(QPixmap::fromImage(storePicture(picture))));
    button->setIconSize(pictureSize);
    QFont font = button->font();
    font.setPixelSize(10);
    button->setFont(font);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, Qt::darkGray);
    button->setPalette(palette);
    button->setFixedSize(width, kStoreToolBarHeight);
    return button;
}

}  // namespace

KXStoreToolBar::KXStoreToolBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("toolBar"));
    setAutoFillBackground(true);
    setFixedHeight(kStoreToolBarHeight);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    home_ = makeCaptionedButton(this, QStringLiteral("首页"), QStringLiteral("tab_home_normal.png"),
                                QSize(24, 21), 44);
    home_->setObjectName(QStringLiteral("homeButton"));
    auto* separator = new QWidget(this);
    separator->setFixedSize(1, kStoreToolBarHeight);
    separator->setStyleSheet(QStringLiteral("background: rgb(211, 211, 211);"));
    call_ = makeCaptionedButton(this, QStringLiteral("呼叫店长"), QStringLiteral("snap_call.png"),
                                QSize(23, 21), 50);
    call_->setObjectName(QStringLiteral("callButton"));
    snap_ = new QPushButton(QStringLiteral("巡查抓拍"), this);
    snap_->setObjectName(QStringLiteral("snapButton"));
    snap_->setFixedHeight(kStoreToolBarHeight);
    snap_->setStyleSheet(QStringLiteral("background: rgb(53, 121, 194); color: white;"));
    bar->addWidget(home_);
    bar->addWidget(separator);
    bar->addWidget(call_);
    bar->addWidget(snap_, 1);
    connect(home_, &QAbstractButton::clicked, this, &KXStoreToolBar::homePressed);
    connect(call_, &QAbstractButton::clicked, this, &KXStoreToolBar::callPressed);
    connect(snap_, &QAbstractButton::clicked, this, &KXStoreToolBar::snapPressed);
}

}  // namespace kx::app

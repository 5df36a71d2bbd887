/*
 * Shows the panel of extra actions as a grid of buttons on pages that scroll sideways, eight to a
 * page. The built-in buttons emit their own signals, while items added later emit one shared
 * signal with their index. An item's index lives in its "tag" property and decides its place
 * through slotRect(), and maxIndex_ holds the highest index in use. Adding, removing and resizing
 * have to keep tags, positions, content width and page count in step.
 */
#include "chatkit/ui/vesk_chat_bar_more_view.h"

#include <QScrollBar>

#include "chatkit/ui/vesk_appearance.h"
#include "chatkit/vesk_pictures.h"

namespace kx::app {

namespace {
constexpr int kMoreItemSide = 50;
// Added to the index to form the tag, so a button without a tag, which reads as 0, does not pass
// for item 0.
constexpr int kMoreTagBase = 1000;

QImage morePicture(const char* name) {
    return veskPicture(QStringLiteral("VeskUIResource.bundle/chatBar_colorMore_") +
                       QLatin1String(name));
}
}  // namespace

void VeskChatBarMoreView::installAppearanceDefaults() {
    VeskAppearance::installDefaults(staticMetaObject, {{QStringLiteral("moreViewBackgroundColor"),
                                                        QVariant::fromValue(QColor(Qt::white))}});
}

// Four columns and two rows per page; the width left by four buttons of 50 is split into five
// gaps. At width 320 the gap is 24: item 5 sits at x 50 + 2 * 24 = 98, y 80, and item 9 at x 98 +
// 320 = 418, y 10.
QRect VeskChatBarMoreView::slotRect(qint64 i, int width) {
    const int g = (width - 200) / 5;
    const int col = int(i % 4);
    const int x = col * kMoreItemSide + g * (col + 1) + int(i / 8) * width;
    const int y = int((i % 8) / 4) * 70 + 10;
    return {x, y, kMoreItemSide, kMoreItemSide};
}

VeskChatBarMoreView::VeskChatBarMoreView(const QRect& frame, int type, QWidget* parent)
    : QWidget(parent), type_(type) {
    installAppearanceDefaults();
    setGeometry(frame);
    setAutoFillBackground(true);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->setStyleSheet(QStringLiteral("background: transparent;"));
    content_ = new QWidget;
    content_->resize(frame.width(), frame.height());
    // The scroll area takes ownership of content_ here, which is why it was made without a parent.
    scroll_->setWidget(content_);
    pageControl_ = new VeskPageControl(this);
    pageControl_->setNumberOfPages(1);
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int x) {
        const int w = scroll_->viewport()->width();
        // Whole division: at a page width of 320, offsets 0 to 319 are page 0 and 320 is page 1.
        // The width is checked since it may be 0 before the first layout.
        pageControl_->setCurrentPage(w > 0 ? x / w : 0);
    });

    photo_ = makeItem(0, morePicture("photo"), morePicture("photoSelected"));
    connect(photo_, &QToolButton::clicked, this, [this] { emit moreViewPhotoAction(this); });
    location_ = makeItem(1, morePicture("location"), morePicture("locationSelected"));
    connect(location_, &QToolButton::clicked, this, [this] { emit moreViewLocationAction(this); });
    camera_ = makeItem(2, morePicture("camera"), morePicture("cameraSelected"));
    connect(camera_, &QToolButton::clicked, this, [this] { emit moreViewTakePicAction(this); });
    maxIndex_ = 2;
    int height = frame.height();
    // Type 0 adds the two call buttons and the taller panel, type 1 takes the group height, and
    // other types keep the height of the given frame.
    if (type == 0) {
        audioCall_ = makeItem(3, morePicture("audioCall"), morePicture("audioCallSelected"));
        connect(audioCall_, &QToolButton::clicked, this,
                [this] { emit moreViewAudioCallAction(this); });
        videoCall_ = makeItem(4, morePicture("videoCall"), morePicture("videoCallSelected"));
        connect(videoCall_, &QToolButton::clicked, this,
                [this] { emit moreViewVideoCallAction(this); });
        maxIndex_ = 4;
        height = chatHeight;
    } else if (type == 1) {
        height = groupHeight;
    }
    setPanelHeight(height);
    // Comes last so that the property setters find the panel complete.
    VeskAppearance::applyTo(*this);
}

QToolButton* VeskChatBarMoreView::makeItem(qint64 index, const QImage& image,
                                           const QImage& highlighted) {
    auto* button = new QToolButton(content_);
    button->setProperty("tag", qint64(kMoreTagBase + index));
    QIcon icon(QPixmap::fromImage(image));
    icon.addPixmap(QPixmap::fromImage(highlighted), QIcon::Active);
    button->setIcon(icon);
    button->setIconSize(QSize(kMoreItemSide, kMoreItemSide));
    button->setAutoRaise(true);
    button->setGeometry(slotRect(index, width()));
    // A child added to a parent that is already visible stays hidden until shown, as happens with
    // items inserted later.
    button->show();
    return button;
}

QToolButton* VeskChatBarMoreView::itemAt(qint64 index) const {
    for (QToolButton* b :
         content_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        if (b->property("tag").toLongLong() == kMoreTagBase + index) return b;
    return nullptr;
}

void VeskChatBarMoreView::setMoreViewBackgroundColor(const QColor& colour) {
    background_ = colour;
    // An invalid colour is remembered, but the palette keeps its last valid one.
    if (!colour.isValid()) return;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colour);
    setPalette(palette);
}

void VeskChatBarMoreView::setPanelHeight(int height) {
    resize(width(), height);
    scroll_->setGeometry(0, 0, width(), height);
    // Only ever widens the content, so further pages survive a change of height.
    content_->resize(std::max(content_->width(), width()), height);
    pageControl_->setGeometry(0, height - 20, width(), 20);
    pageControl_->setVisible(pageControl_->numberOfPages() >= 2);
}

void VeskChatBarMoreView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!pageControl_) return;  // still being made
    scroll_->setGeometry(0, 0, width(), height());
    for (QToolButton* b :
         content_->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly))
        b->setGeometry(slotRect(b->property("tag").toLongLong() - kMoreTagBase, width()));
    // Widened before the scroll position is restored, because the scroll bar's range follows the
    // content. maxIndex_ is -1 once no item is left, and is then treated as 0 to keep one page.
    content_->resize(int(std::max<qint64>(maxIndex_, 0) / 8 + 1) * width(), height());
    pageControl_->setGeometry(0, height() - 20, width(), 20);
    // The page shown stays the page shown.
    scroll_->horizontalScrollBar()->setValue(pageControl_->currentPage() * width());
}

// The argument is the last index, not a count: 7 gives one page, 8 gives two.
void VeskChatBarMoreView::followPages(qint64 lastIndex) {
    const int pages = int(lastIndex / 8) + 1;
    content_->resize(pages * width(), height());
    pageControl_->setNumberOfPages(pages);
    pageControl_->setVisible(pages >= 2);
}

void VeskChatBarMoreView::insertItemWithImage(const QImage& image, const QImage& highlighted,
                                              const QString&) {
    const qint64 index = ++maxIndex_;
    QToolButton* button = makeItem(index, image, highlighted);
    connect(button, &QToolButton::clicked, this, [this, button] {
        // The tag is read at the time of the click, since removing an earlier item renumbers this
        // one.
        emit didItemInMoreViewAtIndex(this, button->property("tag").toLongLong() - kMoreTagBase);
    });
    followPages(index);
    if (maxIndex_ >= 5) setPanelHeight(chatHeight);
}

void VeskChatBarMoreView::updateItemWithImage(const QImage& image, const QImage& highlighted,
                                              const QString&, qint64 index) {
    // An index without an item is ignored; otherwise only the icon changes, and the place and
    // connections stay.
    QToolButton* button = itemAt(index);
    if (!button) return;
    QIcon icon(QPixmap::fromImage(image));
    icon.addPixmap(QPixmap::fromImage(highlighted), QIcon::Active);
    button->setIcon(icon);
}

void VeskChatBarMoreView::removeItematIndex(qint64 index) {
    QToolButton* gone = itemAt(index);
    if (!gone) return;
    // Closes the gap by moving each later item down one index. The order must be ascending: going
    // down from the end, two buttons would share the tag that the next search looks for.
    for (qint64 k = index; k < maxIndex_; ++k) {
        if (QToolButton* next = itemAt(k + 1)) {
            next->setGeometry(slotRect(k, width()));
            next->setProperty("tag", qint64(kMoreTagBase + k));
        }
        followPages(k);
    }
    // The members for the built-in buttons must not keep pointing at the button deleted below.
    for (QToolButton** fixed : {&photo_, &location_, &camera_, &audioCall_, &videoCall_})
        if (*fixed == gone) *fixed = nullptr;
    delete gone;
    --maxIndex_;
    setPanelHeight(maxIndex_ > 4 ? chatHeight : groupHeight);
}

}  // namespace kx::app

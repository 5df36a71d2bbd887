/*
 * Builds the rows of the single-camera page and the video area with its indicators. In both button
 * cells a click first undoes Qt's own toggle and then asks the cell's delegate; the button flips
 * only if the delegate agrees or none is set. The delegate therefore sees the state before the
 * click. The display view places its parts from a frame object and is laid out again through
 * setFrame when the width changes.
 */
#include "video/ui/single_screen_cells.h"

#include <QHBoxLayout>

#include "platform/label.h"

namespace kx::app {

namespace {
const char* const kTagProperty = "tag";
}

KXSingleScreenOperationCell::KXSingleScreenOperationCell(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KXSingleScreenOperationCell"));
    setFixedHeight(75);
    // The 1-point light grey line at the top.
    setStyleSheet(
        QStringLiteral("KXSingleScreenOperationCell { border-top: 1px solid rgb(220, 220, 220); }"
                       "QPushButton:checked { color: rgb(53, 121, 194); font-weight: bold; }"));
    auto* layout = new QHBoxLayout(this);
    takePhotoButton_ = makeButton(1, QStringLiteral("拍照"));
    listenButton_ = makeButton(2, QStringLiteral("监听"));
    talkButton_ = makeButton(3, QStringLiteral("对讲"));
    recordButton_ = makeButton(4, QStringLiteral("录像"));
    alarmButton_ = makeButton(5, QStringLiteral("布防"));
    for (QPushButton* b :
         {takePhotoButton_, listenButton_, talkButton_, recordButton_, alarmButton_})
        layout->addWidget(b);
    // A push button used as a label: it is checkable so that the :checked style applies, and
    // transparent to the mouse so that it cannot be toggled by a click. Its state is copied from
    // the alarm button.
    alarmLabel_ = new QPushButton(QStringLiteral("撤防"), this);
    alarmLabel_->setObjectName(QStringLiteral("alarmLabel"));
    alarmLabel_->setCheckable(true);
    alarmLabel_->setFlat(true);
    alarmLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(alarmLabel_);
}

QPushButton* KXSingleScreenOperationCell::makeButton(int tag, const QString& title) {
    auto* button = new QPushButton(title, this);
    button->setProperty(kTagProperty, tag);
    button->setObjectName(QStringLiteral("operation%1").arg(tag));
    // The state follows the page's answer, not the click itself.
    button->setCheckable(true);
    // clicked arrives after Qt has toggled the button. An unchecked button is thus checked here,
    // set back to unchecked, shown to the delegate, and checked again only on a yes. setChecked
    // emits no clicked, so this does not loop.
    connect(button, &QPushButton::clicked, this, [this, button] {
        button->setChecked(!button->isChecked());  // undo Qt's own toggle
        btnSelectedOperation(button);
    });
    return button;
}

QPushButton* KXSingleScreenOperationCell::buttonWithTag(int tag) const {
    for (QPushButton* b :
         {takePhotoButton_, listenButton_, talkButton_, recordButton_, alarmButton_})
        if (tagOf(b) == tag) return b;
    return nullptr;
}

// Gives 0 for a null button or one without the property. The cell's buttons use 1 to 5, so 0 can
// stand for "no operation".
int KXSingleScreenOperationCell::tagOf(const QPushButton* button) {
    return button ? button->property(kTagProperty).toInt() : 0;
}

void KXSingleScreenOperationCell::btnSelectedOperation(QPushButton* button) {
    if (!button) return;
    // On a refusal the button keeps the state it has now, which may be one the delegate set
    // itself.
    if (cellDelegate_ && !cellDelegate_(this, button)) return;
    button->setChecked(!button->isChecked());
    // Tag 5 is the alarm button; its label has to follow each accepted flip.
    if (tagOf(button) == 5) alarmLabel_->setChecked(button->isChecked());
}

KXSingleScreenNameCell::KXSingleScreenNameCell(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("KXSingleScreenNameCell"));
    setFixedHeight(44);
    auto* layout = new QHBoxLayout(this);
    deviceNameLabel_ = platform::elidingLabel(this);
    deviceNameLabel_->setObjectName(QStringLiteral("deviceNameLabel"));
    sdOrHDButton_ = new QPushButton(QStringLiteral("标清/高清"), this);
    sdOrHDButton_->setObjectName(QStringLiteral("sdOrHDButton"));
    sdOrHDButton_->setCheckable(true);
    layout->addWidget(deviceNameLabel_, 1);
    layout->addWidget(sdOrHDButton_);
    connect(sdOrHDButton_, &QPushButton::clicked, this, [this] {
        sdOrHDButton_->setChecked(!sdOrHDButton_->isChecked());
        sdHDbtnPressed(sdOrHDButton_);
    });
}

void KXSingleScreenNameCell::sdHDbtnPressed(QPushButton* button) {
    if (!button) return;
    if (cellDelegate_ && !cellDelegate_(this, button)) return;
    // Flips whatever state the delegate left behind, not the state before the call. A delegate
    // that sets the button itself and returns true must set the opposite of what should show.
    button->setChecked(!button->isChecked());
}

KXSingleScreenDisplayView::KXSingleScreenDisplayView(const KXSingleScreenDisplayFrame& frame,
                                                     QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("KXSingleScreenDisplayView"));
    displayView_ = new QWidget(this);
    displayView_->setGeometry(frame.displayViewFrame().toRect());
    // Makes one hidden indicator. As they are created after displayView_, Qt stacks them above it.
    auto indicator = [this](const QRectF& at, const QString& name, const QString& text) {
        auto* label = new platform::Label(text, this);
        label->setObjectName(name);
        label->setGeometry(at.toRect());
        label->setAlignment(Qt::AlignCenter);
        label->setStyleSheet(
            QStringLiteral("color: white; background: rgba(0, 0, 0, 120); font-size: 10px;"));
        label->hide();
        return label;
    };
    listen_ =
        indicator(frame.listenFrame(), QStringLiteral("listenImageView"), QStringLiteral("监听"));
    talk_ = indicator(frame.talkFrame(), QStringLiteral("talkImageView"), QStringLiteral("对讲"));
    recordGif_ =
        indicator(frame.recordGifFrame(), QStringLiteral("recordGifView"), QStringLiteral("●REC"));
    recordTime_ = indicator(frame.recordTimeFrame(), QStringLiteral("recordTimeLabel"),
                            QStringLiteral("00:00:00"));
}

// Lays the area out for a new frame. The recording time returns to zero until it is next set, and
// visible indicators stay visible.
void KXSingleScreenDisplayView::setFrame(const KXSingleScreenDisplayFrame& frame) {
    setFixedHeight(int(frame.rowHeight()));
    displayView_->setGeometry(frame.displayViewFrame().toRect());
    listen_->setGeometry(frame.listenFrame().toRect());
    talk_->setGeometry(frame.talkFrame().toRect());
    recordGif_->setGeometry(frame.recordGifFrame().toRect());
    recordTime_->setGeometry(frame.recordTimeFrame().toRect());
    recordTime_->setText(QStringLiteral("00:00:00"));
    // Widgets placed inside the display view, such as the player's screen, have no layout to
    // resize them, so they are stretched to its local rectangle here.
    for (QWidget* child :
         displayView_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->setGeometry(displayView_->rect());
}

void KXSingleScreenDisplayView::hideIndicators() {
    for (QLabel* l : {listen_, talk_, recordGif_, recordTime_}) l->hide();
}

}  // namespace kx::app

/*
 * Provides the emotion panel: a paged grid of emotion keys above a strip of set tabs and a send
 * button. VeskFaceView holds the sets and hands one to VeskFacialView::loadFacialView(), which
 * rebuilds the keys, pages and page control for it. A click goes through selected(), which picks a
 * signal by key and set type, and VeskFaceView passes it on as its own signal. Showing the panel
 * loads the first set again, and a resize lays the current set out anew on the same page.
 */
#include "chatkit/ui/vesk_face_view.h"

#include <QEvent>
#include <QScrollBar>
#include <QVariant>
#include <cmath>

#include "chatkit/vesk_pictures.h"
#include "chatkit/vesk_strings.h"
#include "chatkit/vk_gif_image.h"

namespace kx::app {

namespace {
constexpr int kFaceGridHeight = 150;

// The content keeps the size its owner gives it, since the area does not resize it. With both bars
// hidden, the horizontal bar's value still serves as the scroll position.
QScrollArea* pagedScrollArea(QWidget* parent) {
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(false);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    return scroll;
}
}  // namespace

VeskFacialView::VeskFacialView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    faces_ = VeskEmoji::allEmoji();
    scroll_ = pagedScrollArea(this);
    scroll_->setGeometry(0, 0, frame.width(), frame.height());
    content_ = new QWidget;
    scroll_->setWidget(content_);
    pageControl_ = new VeskPageControl(this);
    connect(scroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int x) {
        const int w = scroll_->viewport()->width();
        // Integer division gives the page at the left edge: with a viewport 320 wide, x = 639 is
        // still page 1 and x = 640 is page 2.
        pageControl_->setCurrentPage(w > 0 ? x / w : 0);
    });
}

QList<QPushButton*> VeskFacialView::buttons() const {
    return content_->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
}

void VeskFacialView::scrollToPage(int page) {
    scroll_->horizontalScrollBar()->setValue(page * scroll_->viewport()->width());
}

void VeskFacialView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!scroll_) return;  // still being made
    // Until a set is loaded there are no keys to lay out, so only the scroll area follows the
    // size.
    if (!loaded_) {
        scroll_->setGeometry(0, 0, width(), height());
        return;
    }
    if (laidOutFor_ == size()) return;
    // Read before loading, because loadFacialView() goes back to page 0.
    const int page = pageControl_->currentPage();
    loadFacialView(*loaded_);
    scrollToPage(page);
    // Set directly as well, since the scroll bar sends no valueChanged when its value stays the
    // same.
    pageControl_->setCurrentPage(page);
}

// Keys are laid out page by page, then row by row. With 3 rows, 7 columns, a delete key and 45
// emotions, each page has 21 cells and 20 emotions, so ceil(45 / 20) = 3 pages are made. Blanks go
// into faces_ at 20 and 41, and the last page shows entries 42 to 46.
void VeskFacialView::loadFacialView(const VeskEmotionManager& set, QSize) {
    loaded_ = set;
    laidOutFor_ = size();
    qDeleteAll(buttons());
    scroll_->horizontalScrollBar()->setValue(0);
    // At least one row and one column, so the divisions below never divide by zero.
    const int rows = int(std::max<qint64>(1, set.emotionRow));
    const int cols = int(std::max<qint64>(1, set.emotionCol));
    const int perPage = rows * cols;
    const int W = width(), H = height();
    // One extra row's height is kept for the page control: a height of 150 with 3 rows gives keys
    // 37 high and a scroll area of 113.
    const int w = W / cols, h = H / (rows + 1);
    scroll_->setGeometry(0, 0, W, H - h);
    // The blanks for delete keys go into this list and not into the set, so the page count, taken
    // from set.emotions, is not affected.
    faces_ = set.emotions;
    const bool withDelete = set.emotionType != VeskEmotionManager::animatedPicture;
    const int perPageEmotions = withDelete ? perPage - 1 : perPage;
    // A single cell taken by the delete key leaves no room for emotions, which gives zero pages
    // instead of a division by zero.
    const int pages = perPageEmotions > 0
                          ? int(std::ceil(double(set.emotions.size()) / double(perPageEmotions)))
                          : 0;
    content_->resize(pages * W, h * rows);
    pageControl_->setNumberOfPages(pages);
    pageControl_->setCurrentPage(0);
    pageControl_->setGeometry(0, rows * h + 5, W, h - 10);
    QFont emojiFont(QStringLiteral("AppleColorEmoji"));
    emojiFont.setPixelSize(29);
    for (int p = 0; p < pages; ++p) {
        for (int r = 0; r < rows; ++r) {
            bool rowEnded = false;
            for (int c = 0; c < cols && !rowEnded; ++c) {
                const int j = p * perPage + r * cols + c;
                if (withDelete && (j + 1) % perPage == 0 && j < faces_.size()) {
                    // The delete key's cell: an empty text keeps cells and list in step.
                    faces_.insert(j, QString());
                    rowEnded = true;
                    continue;
                }
                // The list has run out. Later rows of the page start beyond its end too and stop
                // at their first cell.
                if (j >= faces_.size()) {
                    rowEnded = true;
                    continue;
                }
                auto* button = new QPushButton(content_);
                button->setFlat(true);
                button->setGeometry(p * W + c * w, r * h, w, h);
                // The tag is the index in faces_, blanks included, and selected() uses it to find
                // the emotion again.
                button->setProperty("tag", j);
                if (set.emotionType == VeskEmotionManager::emoji) {
                    button->setFont(emojiFont);
                    button->setText(faces_.at(j));
                } else {
                    // An animated emotion's key shows the first picture of its GIF.
                    const std::optional<VKGifImage> gif = VKGifImage::imageNamed(faces_.at(j));
                    // If no GIF is found the key has no picture, but it can still be clicked.
                    if (gif) button->setIcon(QIcon(QPixmap::fromImage(gif->image())));
                    button->setIconSize(QSize(w - 10, h - 10));
                }
                connect(button, &QPushButton::clicked, this, [this, button] { selected(button); });
                // A child added to a parent that is already visible stays hidden until it is
                // shown.
                button->show();
            }
        }
        if (withDelete) {
            auto* del = new QPushButton(content_);
            del->setFlat(true);
            // Takes the page's last cell, the one the loop above left without a key.
            del->setGeometry(p * W + (cols - 1) * w, (rows - 1) * h, w, h);
            del->setProperty("tag", deleteTag);
            QIcon icon(QPixmap::fromImage(
                veskPicture(QStringLiteral("VeskUIResource.bundle/faceDelete"))));
            icon.addPixmap(QPixmap::fromImage(veskPicture(
                               QStringLiteral("VeskUIResource.bundle/faceDelete_select"))),
                           QIcon::Active);
            del->setIcon(icon);
            del->setIconSize(QSize(std::min(w, h) - 6, std::min(w, h) - 6));
            del->setProperty("emotionType", qulonglong(set.emotionType));
            connect(del, &QPushButton::clicked, this, [this, del] { selected(del); });
            del->show();
        }
    }
    // selected() reads this to decide how a clicked emotion is reported.
    content_->setProperty("emotionType", qulonglong(set.emotionType));
}

// The delete key is told by its tag, before any lookup in faces_. An emoji is reported as it is, a
// still picture as marked-up text (smile becomes \::smile]), and any other type is sent by name
// through sendFaceNamed.
void VeskFacialView::selected(QPushButton* button) {
    const int tag = button->property("tag").toInt();
    if (tag == deleteTag) {
        emit deleteSelected(QString());
        return;
    }
    const QString face = faces_.value(tag);
    switch (content_->property("emotionType").toULongLong()) {
        case VeskEmotionManager::emoji:
            emit selectedFacialView(face);
            break;
        case VeskEmotionManager::stillPicture:
            emit selectedFacialView(QStringLiteral("\\::%1]").arg(face));
            break;
        default:
            emit sendFaceNamed(face);
            break;
    }
}

VeskFaceView::VeskFaceView(const QRect& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame);
    facial_ = new VeskFacialView(QRect(0, 0, frame.width(), kFaceGridHeight), this);
    connect(facial_, &VeskFacialView::selectedFacialView, this,
            [this](const QString& text) { emit selectedFacialViewIsDelete(text, false); });
    connect(facial_, &VeskFacialView::deleteSelected, this,
            [this](const QString&) { emit selectedFacialViewIsDelete(QString(), true); });
    connect(facial_, &VeskFacialView::sendFace, this, &VeskFaceView::sendFace);
    connect(facial_, &VeskFacialView::sendFaceNamed, this, &VeskFaceView::sendFaceWithEmotion);
    tabs_ = pagedScrollArea(this);
    tabs_->setWidget(new QWidget);
    send_ = new QPushButton(veskLocalizedString(QStringLiteral("send")), this);
    // Needs the grid, the strip and the send button, so it runs once all three exist.
    placeViews();
    send_->setStyleSheet(
        QStringLiteral("QPushButton { background: rgb(30, 167, 252); color: "
                       "white; border: none; }"));
    connect(send_, &QPushButton::clicked, this, &VeskFaceView::sendFace);
    setupTabs();
}

// The strip takes four fifths of the width and the send button one fifth: at 375 wide that is 300
// and 75, with tabs of 75 each. A panel lower than the grid gives both a height of zero.
void VeskFaceView::placeViews() {
    const int gridW = width();
    facial_->setGeometry(0, 0, gridW, kFaceGridHeight);
    tabs_->setGeometry(0, kFaceGridHeight, gridW * 4 / 5, std::max(0, height() - kFaceGridHeight));
    send_->setGeometry(gridW * 4 / 5, kFaceGridHeight, gridW / 5, tabs_->height());
    // The tabs: a quarter of the strip each.
    QWidget* strip = tabs_->widget();
    const int t = tabs_->width() / 4;
    const QList<QPushButton*> tabs =
        strip->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly);
    // Tab tags start at 1000, so subtracting that gives the tab's position in the strip.
    for (QPushButton* tab : tabs)
        tab->setGeometry((tab->property("tag").toInt() - 1000) * t, 0, t, tabs_->height());
    if (!tabs.isEmpty()) strip->resize(int(sets_.size()) * t, tabs_->height());
}

void VeskFaceView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A resize can arrive while the constructor is still running; send_ is the last view made that
    // placeViews() needs.
    if (send_) placeViews();
}

void VeskFaceView::setEmotionManagers(const QList<VeskEmotionManager>& sets) {
    sets_ = sets;
    setupTabs();
}

void VeskFaceView::setupTabs() {
    // With a single set there is nothing to switch between, so no tabs are made.
    if (sets_.size() <= 1) return;
    QWidget* strip = tabs_->widget();
    const int t = tabs_->width() / 4;
    for (int i = 0; i < sets_.size(); ++i) {
        const VeskEmotionManager& set = sets_.at(i);
        auto* tab = new QPushButton(strip);
        tab->setGeometry(i * t, 0, t, tabs_->height());
        tab->setProperty("tag", 1000 + i);
        tab->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: 0.5px "
                           "solid white; }"));
        if (set.emotionType == VeskEmotionManager::emoji)
            tab->setText(set.emotions.value(i));
        else if (!set.emotions.isEmpty())
            tab->setIcon(QIcon(QPixmap::fromImage(veskPicture(set.emotions.first()))));
        connect(tab, &QPushButton::clicked, this, [this, i] {
            // The set is looked up at click time, and the index is checked because sets_ may have
            // been replaced by a shorter list since.
            if (i < sets_.size()) facial_->loadFacialView(sets_.at(i));
        });
        tab->show();
    }
    // The strip may be wider than its scroll area: six sets at 75 each make 450 inside 300.
    strip->resize(int(sets_.size()) * t, tabs_->height());
}

// With no sets, the grid stays as it is.
void VeskFaceView::reloadEmotionData() {
    if (!sets_.isEmpty()) facial_->loadFacialView(sets_.first());
}

// Asks the grid for its current faces and does not search the other sets.
bool VeskFaceView::stringIsFace(const QString& text) const {
    return facial_->faces().contains(text);
}

bool VeskFaceView::event(QEvent* event) {
    // Each time the panel is shown it starts again from the first set's page 1.
    if (event->type() == QEvent::ShowToParent) reloadEmotionData();
    return QWidget::event(event);
}

}  // namespace kx::app

/*
 * Shows a data source's photos as a row of pages, one photo each, and lets the current one be
 * drawn on and saved. Paging goes through setContentOffsetX, which moves the placed pages and
 * calls didScroll; that tiles pages for the new offset, derives the current index from the middle
 * of the viewport and preloads the neighbours. The end of a load arrives through the notification
 * centre and is matched to a visible page by photo. Annotating locks paging and swaps the bars
 * until cancel or done runs leaveAnnotateMode. currentIndex_, offsetX_ and the set of visible
 * pages must agree, so move them through these methods.
 */
#include "core/ui/photo_browser_controller.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <algorithm>
#include <cmath>

#include "core/app_log.h"
#include "core/ui/zooming_scroll_view.h"
#include "platform/alert_controller.h"
#include "platform/dispatch.h"
#include "platform/gestures.h"
#include "platform/image_loader.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/picture_encoder.h"

namespace kx::app {

namespace {

// Pages are the view's width with this much black on either side.
constexpr double kPhotoBrowserPagePadding = 10;

// These values index toolButtons_, so their order must match the titles in setupToolbar.
enum PhotoBrowserToolButton { toolCancel, toolShape, toolColour, toolWidth, toolDone };

// The position in this list is stored as the drawType by chooseShape, so reordering the names
// changes what gets drawn.
const QStringList& photoBrowserShapeNames() {
    static const QStringList names{QStringLiteral("路径"), QStringLiteral("直线"),
                                   QStringLiteral("圆"), QStringLiteral("椭圆"),
                                   QStringLiteral("矩形")};
    return names;
}

// Runs parallel to the colours in chooseColour, which checks the entry against its own list before
// reading the name here; both need the same length and order.
const QStringList& photoBrowserColourNames() {
    static const QStringList names{QStringLiteral("红色"), QStringLiteral("绿色"),
                                   QStringLiteral("蓝色"), QStringLiteral("白色")};
    return names;
}

// Runs parallel to the widths in chooseWidth, in the same order and of the same length.
const QStringList& photoBrowserWidthNames() {
    static const QStringList names{QStringLiteral("细"), QStringLiteral("中"),
                                   QStringLiteral("粗")};
    return names;
}

// Loads `photo`, through the app's image loader when its owner gave it none.
void photoBrowserLoad(KXPhoto& photo, const KXAppContext& context) {
    if (!photo.imageLoader()) photo.setImageLoader(&context.images());
    photo.loadUnderlyingImageAndNotify();
}

}  // namespace

KXPhotoBrowserController::KXPhotoBrowserController(const KXAppContext& context,
                                                   KXPhotoBrowserDelegate* delegate,
                                                   KXPhotoBrowserDataSource* dataSource,
                                                   QWidget* parent)
    : platform::Screen(parent), context_(context), delegate_(delegate), dataSource_(dataSource) {
    setHidesBottomBarWhenPushed(true);
    // These defaults match the first entry of each choice sheet and the titles setupToolbar gives
    // the buttons.
    drawObject_.drawType = KXDrawObject::path;
    drawObject_.color = QColor(255, 0, 0);
    drawObject_.lineWidth = 6.0;
}

KXPhotoBrowserController::~KXPhotoBrowserController() {
    // The observer's lambda captures this, so it must be gone before the object is.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    pendingToggle_.cancel();
    // Pages hold the browser weakly; they go with it as its children.
    visible_.clear();
    recycled_.clear();
    context_.images().clearMemory();
}

// Every question to the opener goes through these three, which ask a gone one nothing.
std::int64_t KXPhotoBrowserController::numberOfPhotos() {
    KXPhotoBrowserDataSource* dataSource = dataSource_.get();
    if (!dataSource) return 0;
    // A negative count becomes 0, so callers may cast a positive result to unsigned without
    // further checks.
    return std::max<std::int64_t>(0, dataSource->numberOfPhotosInPhotoBrowser(this));
}

// Gives null for an index past the end, which lets callers ask for the page after the last one.
// The data source is fetched again after the count, so one that went away during that call also
// gives null.
std::shared_ptr<KXPhoto> KXPhotoBrowserController::photoAtIndex(std::uint64_t index) {
    const std::int64_t count = numberOfPhotos();
    if (count <= 0 || index >= static_cast<std::uint64_t>(count)) return nullptr;
    KXPhotoBrowserDataSource* dataSource = dataSource_.get();
    return dataSource ? dataSource->photoAtIndex(this, index) : nullptr;
}

// Clamps to the last photo: index 9 with 4 photos becomes 3, and no photos gives 0. Before the
// view is loaded the index is only stored, and viewDidLoad lays out from it through reloadData.
void KXPhotoBrowserController::setCurrentPhotoIndex(std::uint64_t index) {
    const std::int64_t count = numberOfPhotos();
    currentIndex_ = count <= 0 ? 0 : std::min<std::uint64_t>(index, count - 1);
    if (!isViewLoaded()) return;
    // currentIndex_ already holds the target, so didScroll will see no change and skip
    // didStartViewingPageAtIndex; the release is therefore done here.
    releasePhotosAwayFrom(currentIndex_);
    jumpToPageAtIndex(currentIndex_, false);
}

void KXPhotoBrowserController::reloadData() {
    const std::int64_t count = numberOfPhotos();
    // The count may have shrunk since the last layout: index 5 with 3 photos left becomes 2.
    currentIndex_ = count <= 0 ? 0 : std::min<std::uint64_t>(currentIndex_, count - 1);
    if (!isViewLoaded()) return;
    qCDebug(kxAppLog) << "视图加载";
    performLayout();
    update();
}

// Builds the view from the bottom up: the toolbar is created after the paging view and so stacks
// above it. reloadData comes last, because it tiles pages into pagingView_ and refreshes the edit
// button and title.
void KXPhotoBrowserController::viewDidLoad() {
    setAutoFillBackground(false);
    pagingView_ = new QWidget(this);
    pagingView_->setObjectName(QStringLiteral("photoPagingView"));
    pagingView_->setAutoFillBackground(true);
    QPalette pal = pagingView_->palette();
    pal.setColor(QPalette::Window, Qt::black);
    pagingView_->setPalette(pal);
    // The paging view sticks out by the padding on both sides, so the black gaps show only between
    // pages. A view 320 wide gets a paging view 340 wide starting at -10.
    pagingView_->setGeometry(QRect(-int(kPhotoBrowserPagePadding), 0,
                                   width() + int(2 * kPhotoBrowserPagePadding), height()));
    auto* swipes = new platform::GestureRecognizer(pagingView_);
    connect(swipes, &platform::GestureRecognizer::swiped, this,
            [this](platform::GestureRecognizer::Direction direction, QPoint) {
                // Paging is locked while annotating, so a stroke across the page does not turn it.
                if (!scrollEnabled_) return;
                // Going past the last page needs no check, as jumpToPageAtIndex ignores such an
                // index. Going back is checked so the unsigned index does not wrap below zero.
                if (direction == platform::GestureRecognizer::Direction::left)
                    jumpToPageAtIndex(currentIndex_ + 1, true);
                else if (direction == platform::GestureRecognizer::Direction::right &&
                         currentIndex_ > 0)
                    jumpToPageAtIndex(currentIndex_ - 1, true);
            });
    // Without a focus policy the widget would not take keyboard focus by itself, and keyPressEvent
    // needs it for the arrow keys.
    setFocusPolicy(Qt::StrongFocus);

    setupToolbar();

    editItem_ = new QAction(QStringLiteral("编辑"), this);
    connect(editItem_, &QAction::triggered, this, [this] { editItemTouch(); });
    navigationItem()->setRightItems({editItem_});
    // Stays disabled until the current photo has its picture; updateEditButton looks again when
    // pages are configured, changed or finish loading.
    editItem_->setEnabled(editStatusOfCurrentPage(currentIndex_));

    // Registered before reloadData, so a load that tiling starts and that ends at once is still
    // heard.
    platform::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kPhotoLoadingDidEndNotification),
        [this](const platform::Notification& n) {
            handleKXPhotoLoadingDidEndNotification(n.object);
        },
        this);
    reloadData();
}

void KXPhotoBrowserController::setupToolbar() {
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("photoBrowserToolbar"));
    toolbar_->setAttribute(Qt::WA_StyledBackground);
    toolbar_->setStyleSheet(QStringLiteral(
        "#photoBrowserToolbar { background: rgb(53, 121, 194); } QPushButton { color: white; "
        "font-size: 14px; border: none; background: transparent; }"));
    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(0, 0, 0, 0);
    // Same order as PhotoBrowserToolButton, which picks the buttons out of toolButtons_ below.
    const QStringList titles{QStringLiteral("取消"), QStringLiteral("形状(路径)"),
                             QStringLiteral("颜色(红色)"), QStringLiteral("画笔(细)"),
                             QStringLiteral("完成")};
    for (const QString& title : titles) {
        // One stretch before each button and one after the last spread them evenly over the bar's
        // width.
        row->addStretch(1);
        auto* button = new QPushButton(title, toolbar_);
        row->addWidget(button);
        toolButtons_.append(button);
    }
    row->addStretch(1);
    connect(toolButtons_[toolCancel], &QPushButton::clicked, this, [this] { cancelBarTouch(); });
    connect(toolButtons_[toolShape], &QPushButton::clicked, this, [this] { drawTypeBarTouch(); });
    connect(toolButtons_[toolColour], &QPushButton::clicked, this, [this] { drawColorBarTouch(); });
    connect(toolButtons_[toolWidth], &QPushButton::clicked, this, [this] { drawWidthBarTouch(); });
    connect(toolButtons_[toolDone], &QPushButton::clicked, this, [this] { doneBarTouch(); });
    toolbar_->setGeometry(0, height() - 44, width(), 44);
    toolbar_->hide();
}

// Falls back to the width the paging view will get, so page frames can be worked out before the
// view is loaded.
double KXPhotoBrowserController::pagingWidth() const {
    return pagingView_ ? pagingView_->width() : width() + 2 * kPhotoBrowserPagePadding;
}

// The frame is in content coordinates; callers subtract offsetX_ to place a page. With a paging
// width of 340, page 2 lies at x 690 and is 320 wide. At its resting offset of 680 it lands at 10
// in the paging view, which is the left edge of the browser.
QRectF KXPhotoBrowserController::frameForPageAtIndex(std::uint64_t index) const {
    const double w = pagingWidth();
    const double h = pagingView_ ? pagingView_->height() : height();
    return QRectF(double(index) * w + kPhotoBrowserPagePadding, 0, w - 2 * kPhotoBrowserPagePadding,
                  h)
        .toAlignedRect();
}

KXZoomingScrollView* KXPhotoBrowserController::pageDisplayingAtIndex(std::uint64_t index) const {
    // A negative page index is ruled out before the cast, which would turn it into a huge unsigned
    // number.
    for (KXZoomingScrollView* page : visible_)
        if (page->index() >= 0 && std::uint64_t(page->index()) == index) return page;
    return nullptr;
}

// Moves at once, whatever the second argument says. An index out of range leaves the page as it
// is.
void KXPhotoBrowserController::jumpToPageAtIndex(std::uint64_t index, bool) {
    const std::int64_t count = numberOfPhotos();
    if (count <= 0 || index >= std::uint64_t(count)) return;
    setContentOffsetX(frameForPageAtIndex(index).x() - kPhotoBrowserPagePadding);
    // didScroll refreshes the title only when the index changes, and setCurrentPhotoIndex has
    // already changed it by now.
    updateNavigation();
}

// Pages already placed are moved first; didScroll then retires those out of range and places the
// missing ones at the new offset.
void KXPhotoBrowserController::setContentOffsetX(double x) {
    offsetX_ = x;
    for (KXZoomingScrollView* page : visible_)
        if (page->index() >= 0)
            page->setGeometry(frameForPageAtIndex(std::uint64_t(page->index()))
                                  .translated(-offsetX_, 0)
                                  .toRect());
    didScroll();
}

void KXPhotoBrowserController::didScroll() {
    if (!pagingView_) return;
    tilePages();
    const std::int64_t count = numberOfPhotos();
    if (count <= 0) return;
    const double w = pagingWidth();
    // The page under the middle of the viewport is the current one. With width 340, offset 500
    // puts the middle at 670 and gives page 1; offset 520 puts it at 690 and gives page 2. The
    // clamp keeps an offset beyond either end on a real page.
    const double middle = offsetX_ + w / 2;
    const std::int64_t index =
        std::clamp<std::int64_t>(std::int64_t(std::floor(middle / w)), 0, count - 1);
    // Tiling has already run, so the pages that didStartViewingPageAtIndex looks for among the
    // visible ones are in place.
    if (std::uint64_t(index) != currentIndex_) {
        currentIndex_ = std::uint64_t(index);
        didStartViewingPageAtIndex(currentIndex_);
    }
}

void KXPhotoBrowserController::performLayout() {
    dropAllPages();
    updateNavigation();
    // No placed pages are left to move, so the offset is set directly and tiling puts down fresh
    // ones.
    offsetX_ = double(currentIndex_) * pagingWidth();
    tilePages();
}

void KXPhotoBrowserController::dropAllPages() {
    for (KXZoomingScrollView* page : visible_ + recycled_) {
        // Deletion waits for the event loop, so a page whose own handler led here is not destroyed
        // while it runs. Hiding takes it off the screen in the meantime.
        page->hide();
        page->deleteLater();
    }
    visible_.clear();
    recycled_.clear();
}

// Works out which indexes the offset shows, retires visible pages outside that range, then fills
// each gap from the recycled pages before making a new one. Pages that stay in range are left
// untouched.
void KXPhotoBrowserController::tilePages() {
    if (!pagingView_) return;
    const std::int64_t count = numberOfPhotos();
    const float w = float(pagingWidth());
    if (w <= 0) return;
    // An empty range: with no photos each visible page is retired and the placing loop does not
    // run.
    std::int64_t first = 0;
    std::int64_t last = -1;
    if (count > 0) {
        const float minX = float(offsetX_);
        const float maxX = float(offsetX_ + pagingWidth());
        // With width 340, offset 340 gives 360/340 and 659/340, so page 1 alone. Halfway, at
        // offset 170, it gives 190/340 and 489/340, so pages 0 and 1.
        first = std::clamp<std::int64_t>(std::int64_t(std::floor((minX + 20) / w)), 0, count - 1);
        last =
            std::clamp<std::int64_t>(std::int64_t(std::floor((maxX - 20 - 1) / w)), 0, count - 1);
    }
    // Gathered in a set of their own, because visible_ must not be changed while it is being
    // walked.
    QSet<KXZoomingScrollView*> leaving;
    for (KXZoomingScrollView* page : visible_) {
        if (page->index() < first || page->index() > last) {
            leaving.insert(page);
            page->prepareForReuse();
            page->hide();
        }
    }
    visible_.subtract(leaving);
    recycled_.unite(leaving);
    // At most two spare pages are kept. Which ones go does not matter, as each was reset by
    // prepareForReuse and gets a new index and photo before it is shown again.
    while (recycled_.size() > 2) {
        KXZoomingScrollView* spare = *recycled_.begin();
        recycled_.remove(spare);
        spare->deleteLater();
    }
    for (std::int64_t i = first; i <= last; ++i) {
        if (pageDisplayingAtIndex(std::uint64_t(i))) continue;
        KXZoomingScrollView* page = nullptr;
        if (!recycled_.isEmpty()) {
            page = *recycled_.begin();
            recycled_.remove(page);
        } else {
            page = new KXZoomingScrollView(this, pagingView_);
            ++pagesMade_;
        }
        // Every placed page is known as visible, an annotated one too: otherwise the next
        // tiling would place a second page over it and annotate mode could not find it.
        visible_.insert(page);
        configurePage(page, std::uint64_t(i));
        page->show();
    }
}

void KXPhotoBrowserController::configurePage(KXZoomingScrollView* page, std::uint64_t index) {
    page->setGeometry(frameForPageAtIndex(index).translated(-offsetX_, 0).toRect());
    // The index is set before the photo, so if the page asks imageForPhoto for its picture
    // straight away, the load is recorded under the right index.
    page->setIndex(std::int64_t(index));
    page->setPhoto(photoAtIndex(index));
    // The button follows the current page, which need not be the one being configured.
    updateEditButton(currentIndex_);
}

// Besides a change of page, this also runs on appearing and on resizing, so it must bear being
// repeated for the same index. Far photos are released before the neighbours are loaded, which
// keeps fewer pictures in memory at once.
void KXPhotoBrowserController::didStartViewingPageAtIndex(std::uint64_t index) {
    if (numberOfPhotos() <= 0) return;
    releasePhotosAwayFrom(index);
    updateEditButton(index);
    loadAdjacentPhotosIfNecessary(photoAtIndex(index));
    updateNavigation();
}

void KXPhotoBrowserController::releasePhotosAwayFrom(std::uint64_t index) {
    // The browser holds the pictures of the page shown and its neighbours only, whatever the
    // number of photos: one it loaded further away is read again when it comes back (from the
    // loader's memory or disk cache, or its file). An annotated photo keeps its picture: it
    // exists nowhere else until it is sent. Only the photos the browser loaded itself are let
    // go, and the opener is not asked (this runs on a load's end, which may come late).
    for (auto it = loaded_.begin(); it != loaded_.end();) {
        const std::uint64_t i = it->first;
        const std::shared_ptr<KXPhoto> photo = it->second.lock();
        if (!photo) {
            // The map holds photos weakly; an entry whose photo is gone has nothing left to
            // unload.
            it = loaded_.erase(it);
            continue;
        }
        // Written with additions because index - 1 would wrap at 0. For index 5 the photos 4 to 6
        // are near, for index 0 the photos 0 and 1.
        const bool near = i + 1 >= index && i <= index + 1;
        // A photo still loading keeps its entry even when far away, so the notification at the end
        // of its load comes back here and can release it.
        if (near || photo->isLoading()) {
            ++it;
            continue;
        }
        // A photo with neither a URL nor an image of its own has nothing to be read from again, so
        // its picture is left in place.
        if (!photo->imageEditted() && (!photo->photoURL().isEmpty() || !photo->image().isNull()))
            photo->unloadUnderlyingImage();
        it = loaded_.erase(it);
    }
}

void KXPhotoBrowserController::loadPhoto(std::uint64_t index,
                                         const std::shared_ptr<KXPhoto>& photo) {
    // Recorded before the load starts, so a load that ends at once already has its entry when the
    // notification arrives.
    loaded_[index] = photo;
    photoBrowserLoad(*photo, context_);
}

void KXPhotoBrowserController::loadAdjacentPhotosIfNecessary(
    const std::shared_ptr<KXPhoto>& photo) {
    if (!photo) return;
    KXZoomingScrollView* page = nullptr;
    for (KXZoomingScrollView* candidate : visible_)
        if (candidate->photo() == photo) page = candidate;
    // Only the photo of the current page pulls in its neighbours. Otherwise a load ending on a
    // page that is merely half in view would start further loads along the row.
    if (!page || page->index() < 0 || std::uint64_t(page->index()) != currentIndex_) return;
    const std::uint64_t index = std::uint64_t(page->index());
    const auto preload = [this](std::uint64_t i) {
        std::shared_ptr<KXPhoto> neighbour = photoAtIndex(i);
        if (neighbour && neighbour->underlyingImage().isNull()) loadPhoto(i, neighbour);
    };
    if (index > 0) preload(index - 1);
    // On the last page photoAtIndex gives null here and nothing is loaded.
    preload(index + 1);
}

// The notification is not limited to photos on a page here, so the photo is looked for among the
// visible ones. A preloaded neighbour usually has no page yet and stops at that check; its picture
// is there when its page is tiled.
void KXPhotoBrowserController::handleKXPhotoLoadingDidEndNotification(const QVariant& object) {
    KXPhoto* photo = KXPhoto::fromBusObject(object);
    if (!photo) return;
    // A load asked for a page the user has paged away from since holds nothing for long.
    releasePhotosAwayFrom(currentIndex_);
    KXZoomingScrollView* page = nullptr;
    for (KXZoomingScrollView* candidate : visible_)
        if (candidate->photo().get() == photo) page = candidate;
    if (!page) return;
    // A load that ended without a picture counts as failed.
    if (!photo->underlyingImage().isNull()) {
        page->displayImage();
        loadAdjacentPhotosIfNecessary(page->photo());
    } else {
        page->displayImageFailure();
    }
    updateEditButton(currentIndex_);
    updateNavigation();
}

// Returns the picture if it is there; otherwise starts a load and returns a null image. For a
// photo on a visible page the picture then arrives through the notification handler, which calls
// displayImage.
QImage KXPhotoBrowserController::imageForPhoto(const std::shared_ptr<KXPhoto>& photo) {
    if (!photo) return QImage();
    if (!photo->underlyingImage().isNull()) return photo->underlyingImage();
    for (KXZoomingScrollView* page : visible_)
        if (page->photo() == photo && page->index() >= 0) {
            loadPhoto(std::uint64_t(page->index()), photo);
            return QImage();
        }
    // Without a page there is no index to file the photo under, so this load is not recorded in
    // loaded_.
    photoBrowserLoad(*photo, context_);
    return QImage();
}

// Annotating needs a delegate that allows it and a picture that has been loaded; a photo still
// loading gives false.
bool KXPhotoBrowserController::editStatusOfCurrentPage(std::uint64_t index) {
    KXPhotoBrowserDelegate* delegate = delegate_.get();
    if (!delegate || !delegate->allPhotosIsNeededEdit(this)) return false;
    const std::shared_ptr<KXPhoto> photo = photoAtIndex(index);
    return photo && !photo->underlyingImage().isNull();
}

void KXPhotoBrowserController::updateEditButton(std::uint64_t index) {
    if (editItem_) editItem_->setEnabled(editStatusOfCurrentPage(index));
}

// The title counts from one: index 2 of 7 photos reads "3 / 7". With no photos the previous title
// stays.
void KXPhotoBrowserController::updateNavigation() {
    const std::int64_t count = numberOfPhotos();
    if (count > 0)
        navigationItem()->setTitle(QStringLiteral("%1 / %2").arg(currentIndex_ + 1).arg(count));
}

void KXPhotoBrowserController::setControlsHidden(bool hidden, bool) {
    // With no photos a request to hide is turned into showing the bar.
    const bool hide = hidden && numberOfPhotos() > 0;
    controlsHidden_ = hide;
    statusBarHidden_ = hide;
    if (platform::NavigationController* nav = navigationController())
        nav->setNavigationBarHidden(hide);
}

void KXPhotoBrowserController::toggleControls() {
    setControlsHidden(!areControlsHidden(), true);
}

// Each call replaces the pending one, so two calls within the delay toggle once, not twice.
// cancelPendingCalls withdraws it altogether.
void KXPhotoBrowserController::toggleControlsAfterDelay() {
    pendingToggle_.cancel();
    pendingToggle_ =
        platform::callAfter(timing_.singleTapDelay, this, [this] { toggleControls(); });
}

void KXPhotoBrowserController::cancelPendingCalls() {
    pendingToggle_.cancel();
}

void KXPhotoBrowserController::setToolHidden(bool hidden, bool) {
    if (!toolbar_) return;
    if (hidden || numberOfPhotos() <= 0) {
        toolbar_->hide();
    } else {
        toolbar_->show();
        toolbar_->raise();
    }
}

bool KXPhotoBrowserController::isToolHidden() const {
    // isHidden reports the toolbar's own state, so the answer does not depend on whether the
    // browser itself is on screen.
    return !toolbar_ || toolbar_->isHidden();
}

void KXPhotoBrowserController::editItemTouch() {
    // The edit button is off the bar while annotating; a second press changes nothing.
    if (isEditing_) return;
    KXZoomingScrollView* page = pageDisplayingAtIndex(currentIndex_);
    // Both conditions are settled before any state changes, so a refused press leaves the bars and
    // paging as they were.
    if (!editStatusOfCurrentPage(currentIndex_) || !page) return;
    isEditing_ = true;
    navigationItem()->setRightItems({});
    // A toggle, not a set: bars that are showing go away, and the matching call in
    // leaveAnnotateMode brings them back.
    toggleControls();
    setToolHidden(false, true);
    setViewScrollEnable(false);
    platform::NotificationCenter::defaultCenter().post(QLatin1String(kEditingImageNotification));
    page->startPhotoEdit();
}

// The shared way out for cancel and done, reversing the steps of editItemTouch. Callers finish
// their work on the page first, because the bars change here and paging is unlocked.
void KXPhotoBrowserController::leaveAnnotateMode() {
    isEditing_ = false;
    navigationItem()->setRightItems({editItem_});
    toggleControls();
    setToolHidden(true, true);
    setViewScrollEnable(true);
    platform::NotificationCenter::defaultCenter().post(QLatin1String(kFinishImageNotification));
}

void KXPhotoBrowserController::cancelBarTouch() {
    if (!isEditing_) return;
    // The page drops the drawing before the bars come back, while it has the size it was
    // drawn at.
    if (KXZoomingScrollView* page = pageDisplayingAtIndex(currentIndex_)) page->cancelDraw();
    leaveAnnotateMode();
}

void KXPhotoBrowserController::doneBarTouch() {
    if (!isEditing_) return;
    KXZoomingScrollView* page = pageDisplayingAtIndex(currentIndex_);
    // The drawing goes into the page's photo: it is saved even when the opener went meanwhile.
    std::shared_ptr<KXPhoto> photo;
    if (page) {
        page->finishedDraw();
        page->setViewIsEditted(true);
        photo = page->photo();
    }
    leaveAnnotateMode();
    // With no page on screen the data source is asked for the photo instead.
    if (!photo) photo = photoAtIndex(currentIndex_);
    if (!photo) return;
    // Only a photo that came from a local file is written back; one from elsewhere keeps its
    // annotated picture in memory.
    if (photo->photoURL().isLocalFile() && !photo->underlyingImage().isNull()) {
        // The snapshot's file is replaced whole or not at all, encoded off the GUI thread.
        const int index = int(currentIndex_);
        // The worker gets its own copies of the picture and path, so it touches neither the photo
        // nor the browser. The index is copied too, because the user may have paged on before the
        // write ends.
        platform::dispatchToGlobalThenMain(
            this,
            [picture = photo->underlyingImage(), path = photo->photoURL().toLocalFile()] {
                // JPEG has no alpha channel, so the picture is made opaque RGB first.
                return platform::writePictureFile(picture.convertToFormat(QImage::Format_RGB32),
                                                  path, "JPEG", 100);
            },
            [this, index](bool written) {
                if (!written) qCWarning(kxAppLog) << "annotated photo not written";
                emit photoWritten(index, written);
            });
    }
    // The mark makes releasePhotosAwayFrom keep the picture. photoEdited does not wait for the
    // write, whose outcome is reported separately by photoWritten.
    photo->setImageEditted(true);
    emit photoEdited(currentIndex_);
}

// Calls choose with the position of the picked option. The cancel entry has no callback, so
// dismissing the sheet that way changes nothing.
void KXPhotoBrowserController::showChoiceSheet(const QString& message, const QStringList& options,
                                               std::function<void(int)> choose) {
    auto* sheet = new platform::AlertController(QStringLiteral("提示"), message,
                                                platform::AlertController::Style::ActionSheet);
    for (int i = 0; i < options.size(); ++i)
        sheet->addAction(options.at(i), platform::AlertController::ActionStyle::Default,
                         [choose, i] { choose(i); });
    sheet->addAction(QStringLiteral("取消"), platform::AlertController::ActionStyle::Cancel);
    present(sheet, true);
}

void KXPhotoBrowserController::drawTypeBarTouch() {
    // The sheet may outlive the browser; the guarded pointer is then null and the choice is
    // dropped. The colour and width sheets do the same.
    QPointer<KXPhotoBrowserController> self(this);
    showChoiceSheet(QStringLiteral("请选择形状"), photoBrowserShapeNames(), [self](int i) {
        if (self) self->chooseShape(i);
    });
}

void KXPhotoBrowserController::drawColorBarTouch() {
    QPointer<KXPhotoBrowserController> self(this);
    showChoiceSheet(QStringLiteral("请选择颜色"), photoBrowserColourNames(), [self](int i) {
        if (self) self->chooseColour(i);
    });
}

void KXPhotoBrowserController::drawWidthBarTouch() {
    QPointer<KXPhotoBrowserController> self(this);
    showChoiceSheet(QStringLiteral("请选择画笔粗细"), photoBrowserWidthNames(), [self](int i) {
        if (self) self->chooseWidth(i);
    });
}

void KXPhotoBrowserController::chooseShape(int entry) {
    if (entry < 0 || entry >= photoBrowserShapeNames().size()) return;
    drawObject_.drawType = quint64(entry);
    if (QPushButton* button = toolbarButton(toolShape))
        button->setText(QStringLiteral("形状(%1)").arg(photoBrowserShapeNames().at(entry)));
}

void KXPhotoBrowserController::chooseColour(int entry) {
    static const QList<QColor> colours{QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255),
                                       QColor(255, 255, 255)};
    if (entry < 0 || entry >= colours.size()) return;
    drawObject_.color = colours.at(entry);
    if (QPushButton* button = toolbarButton(toolColour))
        button->setText(QStringLiteral("颜色(%1)").arg(photoBrowserColourNames().at(entry)));
}

void KXPhotoBrowserController::chooseWidth(int entry) {
    // Entry 1 gives a width of 20 and the title "画笔(中)".
    static const QList<double> widths{6.0, 20.0, 30.0};
    if (entry < 0 || entry >= widths.size()) return;
    drawObject_.lineWidth = widths.at(entry);
    if (QPushButton* button = toolbarButton(toolWidth))
        button->setText(QStringLiteral("画笔(%1)").arg(photoBrowserWidthNames().at(entry)));
}

void KXPhotoBrowserController::viewWillAppear(bool) {
    // Pages dropped when the browser last left come back here.
    if (visible_.isEmpty()) tilePages();
    // Neither performLayout nor tilePages preloads the neighbours, so it is started here even when
    // the pages are already in place.
    didStartViewingPageAtIndex(currentIndex_);
}

void KXPhotoBrowserController::viewWillDisappear(bool) {
    // A toggle firing after the browser left would change the navigation bar under the next
    // screen.
    pendingToggle_.cancel();
    dropAllPages();
    // The opener below gets its bar back.
    if (platform::NavigationController* nav = navigationController())
        nav->setNavigationBarHidden(false);
    // The flags follow the bar just restored, so the next toggle hides it rather than showing it
    // twice.
    controlsHidden_ = false;
    statusBarHidden_ = false;
}

void KXPhotoBrowserController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    // A resize can come before viewDidLoad has made the paging view.
    if (!pagingView_) return;
    pagingView_->setGeometry(QRect(-int(kPhotoBrowserPagePadding), 0,
                                   width() + int(2 * kPhotoBrowserPagePadding), height()));
    if (toolbar_) toolbar_->setGeometry(0, height() - 44, width(), 44);
    // The old offset was measured in the old page width. Page 2 rests at 680 when pages are 340
    // wide but at 1040 when they are 520 wide; keeping 680 would slide back to page 1.
    setContentOffsetX(double(currentIndex_) * pagingWidth());
    // The index is unchanged, so didScroll does not make this call itself.
    didStartViewingPageAtIndex(currentIndex_);
}

void KXPhotoBrowserController::keyPressEvent(QKeyEvent* event) {
    if (scrollEnabled_ && event->key() == Qt::Key_Right) {
        jumpToPageAtIndex(currentIndex_ + 1, true);
    } else if (scrollEnabled_ && event->key() == Qt::Key_Left && currentIndex_ > 0) {
        jumpToPageAtIndex(currentIndex_ - 1, true);
    } else {
        // Arrow keys that cannot turn a page, as on the first page or while annotating, go on to
        // the base class like other keys.
        platform::Screen::keyPressEvent(event);
    }
}

}  // namespace kx::app

#pragma once
// The full-screen photo browser shared by the inspection and message screens: one zoomable page
// per photo, swiped side by side, a single tap hiding or showing the bars and, where the opening
// screen allows it, an annotate mode over the current photo. The opening screen keeps the photos
// and answers the browser through the two interfaces below; it makes the browser with itself as
// both, sets the tapped index and pushes it on its navigation stack.
#include <QPointer>
#include <QPushButton>
#include <QRectF>
#include <QSet>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>

#include "core/app_context.h"
#include "core/draw_object.h"
#include "core/photo.h"
#include "platform/dispatch.h"
#include "platform/screen.h"

namespace kx::app {

class KXPhotoBrowserController;
class KXZoomingScrollView;

// The browser's time limits.
struct KXPhotoBrowserTiming {
    // A single tap toggles the bars this long after it, unless a double tap came meanwhile.
    std::chrono::milliseconds singleTapDelay{200};
};

// The photos of a browser. Both answers are required; an opener that has none answers 0.
// The browser asks only while this lives (`lifetime`): a load's end, a timer, a gesture or a
// resize may come after the opener went, and a gone opener is asked nothing (the browser then
// has no photos).
class KXPhotoBrowserDataSource {
public:
    KXPhotoBrowserDataSource() = default;
    // A copy is another data source with a lifetime of its own.
    KXPhotoBrowserDataSource(const KXPhotoBrowserDataSource&)
        : alive_(std::make_shared<const char>(0)) {}
    KXPhotoBrowserDataSource& operator=(const KXPhotoBrowserDataSource&) { return *this; }
    virtual ~KXPhotoBrowserDataSource() = default;
    virtual std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController* browser) = 0;
    // The photo at `index` (below the count); null when the opener has none there.
    virtual std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController* browser,
                                                  std::uint64_t index) = 0;
    // Expires when this data source is destroyed.
    std::weak_ptr<const void> lifetime() const { return alive_; }

private:
    std::shared_ptr<const char> alive_ = std::make_shared<const char>(0);
};

// Whether the browser's photos may be annotated (no delegate, or a gone one: they may not).
// Asked only while it lives, like the data source.
class KXPhotoBrowserDelegate {
public:
    KXPhotoBrowserDelegate() = default;
    // A copy is another delegate with a lifetime of its own.
    KXPhotoBrowserDelegate(const KXPhotoBrowserDelegate&)
        : alive_(std::make_shared<const char>(0)) {}
    KXPhotoBrowserDelegate& operator=(const KXPhotoBrowserDelegate&) { return *this; }
    virtual ~KXPhotoBrowserDelegate() = default;
    virtual bool allPhotosIsNeededEdit(KXPhotoBrowserController* browser) = 0;
    // Expires when this delegate is destroyed.
    std::weak_ptr<const void> lifetime() const { return alive_; }

private:
    std::shared_ptr<const char> alive_ = std::make_shared<const char>(0);
};

// A part of the opener kept by the browser: reached only while it lives.
template <typename Part>
class KXPhotoBrowserOpenerRef {
public:
    KXPhotoBrowserOpenerRef() = default;
    explicit KXPhotoBrowserOpenerRef(Part* part)
        : part_(part), alive_(part ? part->lifetime() : std::weak_ptr<const void>()) {}
    // The part, or null once it was destroyed (or none was given).
    Part* get() const { return alive_.expired() ? nullptr : part_; }

private:
    Part* part_ = nullptr;
    std::weak_ptr<const void> alive_;
};

class KXPhotoBrowserController : public platform::Screen {
    Q_OBJECT
public:
    // Neither is owned, nor need outlive the browser: each is asked only while it lives (the
    // opener may also clear itself with setBrowserDelegate / setBrowserDataSource).
    KXPhotoBrowserController(const KXAppContext& context, KXPhotoBrowserDelegate* delegate,
                             KXPhotoBrowserDataSource* dataSource, QWidget* parent = nullptr);
    ~KXPhotoBrowserController() override;

    void setBrowserDelegate(KXPhotoBrowserDelegate* delegate) {
        delegate_ = KXPhotoBrowserOpenerRef<KXPhotoBrowserDelegate>(delegate);
    }
    void setBrowserDataSource(KXPhotoBrowserDataSource* dataSource) {
        dataSource_ = KXPhotoBrowserOpenerRef<KXPhotoBrowserDataSource>(dataSource);
    }
    // Null once gone.
    KXPhotoBrowserDelegate* browserDelegate() const { return delegate_.get(); }
    KXPhotoBrowserDataSource* browserDataSource() const { return dataSource_.get(); }

    // Clamped to 0 .. count - 1 (0 without photos); jumps there when the view is loaded.
    void setCurrentPhotoIndex(std::uint64_t index);
    std::uint64_t currentPhotoIndex() const { return currentIndex_; }
    // Asks the data source again (after the opener's list changed).
    void reloadData();
    std::int64_t numberOfPhotos();
    std::shared_ptr<KXPhoto> photoAtIndex(std::uint64_t index);
    bool isEditing() const { return isEditing_; }

    // The annotation settings (shape code 0, red, width 6.0 at first); kept for the browser's
    // life, whatever annotate mode ends with.
    KXDrawObject drawObject() const { return drawObject_; }
    void setDrawObject(const KXDrawObject& object) { drawObject_ = object; }
    KXPhotoBrowserTiming timing() const { return timing_; }
    void setTiming(const KXPhotoBrowserTiming& timing) { timing_ = timing; }

    // Scrolls to page `index` (below the count; a larger one does nothing) and retitles.
    void jumpToPageAtIndex(std::uint64_t index, bool animated);
    // The photo's picture when loaded; otherwise starts its load and answers a null picture.
    QImage imageForPhoto(const std::shared_ptr<KXPhoto>& photo);
    // The delegate allows annotating and the photo at `index` has its picture.
    bool editStatusOfCurrentPage(std::uint64_t index);

    // The bars: a single tap on a page toggles them (never while there are no photos).
    void toggleControls();
    void setControlsHidden(bool hidden, bool animated);
    bool areControlsHidden() const { return controlsHidden_; }
    bool prefersStatusBarHidden() const { return statusBarHidden_; }
    void setToolHidden(bool hidden, bool animated);
    bool isToolHidden() const;
    void setViewScrollEnable(bool enabled) { scrollEnabled_ = enabled; }
    bool isViewScrollEnabled() const { return scrollEnabled_; }
    // The pages' delayed toggle after a single tap, and the double tap's cancel of it.
    void toggleControlsAfterDelay();
    void cancelPendingCalls();
    bool hasPendingCalls() const { return pendingToggle_.isPending(); }

    // Annotate mode: the edit button, the tool bar's Cancel and Done.
    void editItemTouch();
    void cancelBarTouch();
    void doneBarTouch();
    // The tool bar's choice sheets, and the choice of an option by its place in the sheet.
    void drawTypeBarTouch();
    void drawColorBarTouch();
    void drawWidthBarTouch();
    void chooseShape(int entry);
    void chooseColour(int entry);
    void chooseWidth(int entry);

    // The paging view: horizontal offset, page frames, the pages placed and kept for reuse.
    double contentOffsetX() const { return offsetX_; }
    // Moves the pages as a swipe does, then tiles and updates the current page.
    void setContentOffsetX(double x);
    QRectF frameForPageAtIndex(std::uint64_t index) const;
    QSet<KXZoomingScrollView*> visiblePages() const { return visible_; }
    QSet<KXZoomingScrollView*> recycledPages() const { return recycled_; }
    KXZoomingScrollView* pageDisplayingAtIndex(std::uint64_t index) const;
    // How many pages this browser made, for telling reuse from making.
    int pagesMade() const { return pagesMade_; }
    QWidget* pagingView() const { return pagingView_; }

    QAction* editItem() const { return editItem_; }
    QWidget* toolbar() const { return toolbar_; }
    // Cancel, shape, colour, width, Done.
    QPushButton* toolbarButton(int i) const { return toolButtons_.value(i); }

signals:
    // The photo's annotation was saved (its picture replaced; its file, when it has one, is
    // rewritten next: photoWritten).
    void photoEdited(std::uint64_t index);
    // The annotated picture of a photo held in a file was written over it (off the GUI thread),
    // or could not be.
    void photoWritten(int index, bool written);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void setupToolbar();
    void performLayout();
    void tilePages();
    void configurePage(KXZoomingScrollView* page, std::uint64_t index);
    void didScroll();
    void didStartViewingPageAtIndex(std::uint64_t index);
    // Lets the pictures of the photos it loaded more than a page away from `index` go.
    void releasePhotosAwayFrom(std::uint64_t index);
    // Loads the photo at `index`, noted as loaded by the browser.
    void loadPhoto(std::uint64_t index, const std::shared_ptr<KXPhoto>& photo);
    void loadAdjacentPhotosIfNecessary(const std::shared_ptr<KXPhoto>& photo);
    void handleKXPhotoLoadingDidEndNotification(const QVariant& object);
    void updateNavigation();
    void updateEditButton(std::uint64_t index);
    void dropAllPages();
    void leaveAnnotateMode();
    void showChoiceSheet(const QString& message, const QStringList& options,
                         std::function<void(int)> choose);
    double pagingWidth() const;

    KXAppContext context_;
    KXPhotoBrowserOpenerRef<KXPhotoBrowserDelegate> delegate_;
    KXPhotoBrowserOpenerRef<KXPhotoBrowserDataSource> dataSource_;
    std::uint64_t currentIndex_ = 0;
    bool isEditing_ = false;
    KXDrawObject drawObject_;
    KXPhotoBrowserTiming timing_;
    bool controlsHidden_ = false;
    bool statusBarHidden_ = false;
    bool scrollEnabled_ = true;
    double offsetX_ = 0;
    QWidget* pagingView_ = nullptr;
    QSet<KXZoomingScrollView*> visible_;
    // The photos the browser loaded, by index: what it lets go again when paged away.
    std::map<std::uint64_t, std::weak_ptr<KXPhoto>> loaded_;
    QSet<KXZoomingScrollView*> recycled_;
    int pagesMade_ = 0;
    QAction* editItem_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QList<QPushButton*> toolButtons_;
    platform::DelayedCall pendingToggle_;
};

}  // namespace kx::app

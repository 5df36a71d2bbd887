#pragma once
// The full-screen photo browser shared by the inspection and message screens: one zoomable page
// per photo, swiped side by side, a single tap hiding or showing the bars and, where the opening
// screen allows it, an annotate mode over the current photo. The opening screen keeps the photos
// and answers the browser through the two interfaces below; it makes the browser with itself as
// both, sets the tapped index and pushes it on its navigation stack.
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "core/app_context.h"
#include "core/photo.h"
#include "platform/screen.h"

namespace kx::app {

class KXPhotoBrowserController;

// The photos of a browser. Both answers are required; an opener that has none answers 0.
class KXPhotoBrowserDataSource {
public:
    virtual ~KXPhotoBrowserDataSource() = default;
    virtual std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController* browser) = 0;
    // The photo at `index` (below the count); null when the opener has none there.
    virtual std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController* browser,
                                                  std::uint64_t index) = 0;
};

// Whether the browser's photos may be annotated (no delegate: they may not).
class KXPhotoBrowserDelegate {
public:
    virtual ~KXPhotoBrowserDelegate() = default;
    virtual bool allPhotosIsNeededEdit(KXPhotoBrowserController* browser) = 0;
};

class KXPhotoBrowserController : public platform::Screen {
    Q_OBJECT
public:
    // Neither is owned: the opener outlives the browser it pushes (it is below it on the stack)
    // or clears itself with setBrowserDelegate / setBrowserDataSource first.
    KXPhotoBrowserController(const KXAppContext& context, KXPhotoBrowserDelegate* delegate,
                             KXPhotoBrowserDataSource* dataSource, QWidget* parent = nullptr);
    ~KXPhotoBrowserController() override;

    void setBrowserDelegate(KXPhotoBrowserDelegate* delegate) { delegate_ = delegate; }
    void setBrowserDataSource(KXPhotoBrowserDataSource* dataSource) { dataSource_ = dataSource; }
    KXPhotoBrowserDelegate* browserDelegate() const { return delegate_; }
    KXPhotoBrowserDataSource* browserDataSource() const { return dataSource_; }

    // Clamped to 0 .. count - 1 (0 without photos); jumps there when the view is loaded.
    void setCurrentPhotoIndex(std::uint64_t index);
    std::uint64_t currentPhotoIndex() const { return currentIndex_; }
    // Asks the data source again (after the opener's list changed).
    void reloadData();
    std::int64_t numberOfPhotos();
    std::shared_ptr<KXPhoto> photoAtIndex(std::uint64_t index);
    bool isEditing() const { return isEditing_; }

private:
    KXPhotoBrowserDelegate* delegate_ = nullptr;
    KXPhotoBrowserDataSource* dataSource_ = nullptr;
    std::uint64_t currentIndex_ = 0;
    bool isEditing_ = false;
};

}  // namespace kx::app

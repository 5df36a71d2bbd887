#pragma once
// The single-photo screen of the snapshot report and the task form: the photo full screen and,
// for a user who may annotate, an annotate mode with a tool bar (cancel, shape, colour, pen
// width, done) over the annotation surface. The picture is the photo's own (a picture it holds,
// an earlier annotation among them, or what its load brings), and annotating waits for it: a
// photo without a picture is never annotated. Leaving writes the picture shown (annotated or not)
// at its own pixel size as "image_<ms>.png" into the inspection images folder, points the photo
// at that file and hands the photo back through the finish block; the file is written off the
// GUI thread and the screen goes once it is. A picture that could not be written leaves the
// photo's address as it was.
#include <QImage>
#include <QPushButton>
#include <functional>
#include <memory>

#include "core/app_context.h"
#include "core/photo.h"
#include "core/ui/photo_editing_view.h"
#include "platform/screen.h"

namespace platform {
class ZoomView;
}

namespace kx::app {

class KXEditAndBowseImageVC : public platform::Screen, public KXPhotoEditingViewDelegate {
    Q_OBJECT
public:
    explicit KXEditAndBowseImageVC(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXEditAndBowseImageVC() override;

    std::shared_ptr<KXPhoto> photo() const { return photo_; }
    void setPhoto(std::shared_ptr<KXPhoto> photo) { photo_ = std::move(photo); }
    bool isLoginUserIsInspectioner() const { return inspector_; }
    void setLoginUserIsInspectioner(bool inspector) { inspector_ = inspector; }
    void setEditFinishBlock(std::function<void(std::shared_ptr<KXPhoto>)> block) {
        editFinishBlock_ = std::move(block);
    }
    // Where the annotated files go (the session's inspection images folder by default).
    void setImagesFolder(const QString& folder) { imagesFolder_ = folder; }

    QAction* editItem() const { return editItem_; }
    QWidget* toolbar() const { return toolbar_; }
    QPushButton* toolbarButton(int i) const { return toolButtons_.value(i); }
    QImage picture() const { return picture_; }
    // The zooming picture (1x to 2x); the annotation surface takes the picture's rectangle on
    // the screen when annotate mode begins.
    platform::ZoomView* photoImageView() const { return photoImageView_; }
    KXPhotoEditingView* photoEditingView() const { return photoEditingView_; }
    KXDrawObject drawObject() const { return drawObject_; }
    bool isEditing() const { return isEditing_; }
    // The file written by the last exit; empty when nothing could be written.
    QString lastWrittenPath() const { return lastWritten_; }

    void editItemClick();
    void cancelBarTouch();
    void doneBarTouch();
    // The tool bar's sheets, by entry in their listed order (a bad entry changes nothing).
    void chooseShape(int entry);
    void chooseColour(int entry);
    void chooseWidth(int entry);
    // Leaves the screen (the left item) once the picture is written (`left`); a second press
    // meanwhile does nothing.
    void back();

    bool editStatusForPhotoView(KXPhotoEditingView* view) override;
    KXDrawObject drawObjectForView(KXPhotoEditingView* view) override;
    void saveImageForView(KXPhotoEditingView* view) override;

signals:
    // The photo's picture came (or could not come) and the picture view shows what there is;
    // "编辑" is enabled from now on for an inspector when there is a picture.
    void pictureLoaded();
    // The picture was written (or could not be), the photo handed back, the screen dismissed.
    void left();

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setupPhotoImageView();
    void setupEditingView();
    void setupToolbar();
    void showPicture(const QImage& picture);
    void setHideNavigationBar();
    void layoutViews();

    KXAppContext context_;
    std::shared_ptr<KXPhoto> photo_;
    bool inspector_ = false;
    std::function<void(std::shared_ptr<KXPhoto>)> editFinishBlock_;
    QString imagesFolder_;
    QAction* editItem_ = nullptr;
    QWidget* toolbar_ = nullptr;
    QList<QPushButton*> toolButtons_;
    platform::ZoomView* photoImageView_ = nullptr;
    KXPhotoEditingView* photoEditingView_ = nullptr;
    KXDrawObject drawObject_;
    QImage picture_;
    QMetaObject::Connection pictureLoad_;  // the photo's load this screen asked for
    bool isEditing_ = false;
    bool leaving_ = false;
    QString lastWritten_;
};

}  // namespace kx::app

#include "inspection/ui/edit_and_browse_image_vc.h"

#include <QDateTime>
#include <QDir>
#include <QHBoxLayout>
#include <QUrl>

#include "core/app_manager.h"
#include "inspection/inspection_log.h"
#include "platform/alert_controller.h"
#include "platform/dispatch.h"
#include "platform/image_loader.h"
#include "platform/picture_encoder.h"
#include "platform/scroll_views.h"
#include "platform/trust_policy.h"

namespace kx::app {

namespace {

enum ToolButton { cancelButton, shapeButton, colourButton, widthButton, doneButton };

const QStringList& shapeNames() {
    static const QStringList names{QStringLiteral("路径"), QStringLiteral("直线"),
                                   QStringLiteral("圆"), QStringLiteral("椭圆"),
                                   QStringLiteral("矩形")};
    return names;
}
const QStringList& colourNames() {
    static const QStringList names{QStringLiteral("红色"), QStringLiteral("绿色"),
                                   QStringLiteral("蓝色"), QStringLiteral("白色")};
    return names;
}
const QStringList& widthNames() {
    static const QStringList names{QStringLiteral("粗"), QStringLiteral("中"),
                                   QStringLiteral("细")};
    return names;
}

}  // namespace

KXEditAndBowseImageVC::KXEditAndBowseImageVC(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent), context_(context) {
    drawObject_.drawType = KXDrawObject::path;
    drawObject_.color = Qt::red;
    // This screen starts at 6.0 although its thinnest choice is 5.0.
    drawObject_.lineWidth = 6.0;
}

KXEditAndBowseImageVC::~KXEditAndBowseImageVC() {
    if (photoEditingView_) photoEditingView_->setDelegate(nullptr);
}

void KXEditAndBowseImageVC::viewDidLoad() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    navigationItem()->setTitle(QStringLiteral("图片浏览"));
    editItem_ = navigationItem()->setRightItem(QStringLiteral("编辑"), [this] { editItemClick(); });
    editItem_->setEnabled(false);  // until the picture is there, and only for the inspector
    navigationItem()->setLeftItem(QStringLiteral("返回"), [this] { back(); });
    isEditing_ = false;
    setupPhotoImageView();
    setupEditingView();
    setupToolbar();
    layoutViews();
}

void KXEditAndBowseImageVC::setupPhotoImageView() {
    photoImageView_ = new platform::ZoomView(this);
    photoImageView_->setMinimumZoomScale(1.0);
    photoImageView_->setMaximumZoomScale(2.0);
    photoImageView_->setObjectName(QStringLiteral("photoImageView"));
    if (!photo_) {
        showPicture(QImage());
        return;
    }
    // The photo loads itself (its file, or its web address through the app's loader, company
    // pictures pinned as the thumbnails are), so a picture it already holds (loaded, or an
    // annotation) is shown at once and a load's late picture never replaces an annotation.
    if (!photo_->imageLoader())
        photo_->setImageLoader(&context_.images(), platform::TrustPolicy::pinned);
    // The end of this request only: the photo tells the ends of later loads others ask for.
    pictureLoad_ = connect(photo_.get(), &KXPhoto::loadingDidEnd, this, [this] {
        disconnect(pictureLoad_);
        showPicture(photo_->underlyingImage());
    });
    photo_->loadUnderlyingImageAndNotify();
}

void KXEditAndBowseImageVC::showPicture(const QImage& picture) {
    picture_ = picture;
    if (photoImageView_) photoImageView_->setImage(picture_);
    // Annotating waits for the picture: drawn on nothing, an annotation would be a blank sheet
    // the size of the screen's empty picture, and the photo's upload would carry it.
    if (editItem_) editItem_->setEnabled(inspector_ && !picture_.isNull());
    QMetaObject::invokeMethod(this, &KXEditAndBowseImageVC::pictureLoaded, Qt::QueuedConnection);
}

void KXEditAndBowseImageVC::setupEditingView() {
    photoEditingView_ = new KXPhotoEditingView(this);
    photoEditingView_->setDelegate(this);
    photoEditingView_->hide();
    photoEditingView_->finishedDraw();
}

void KXEditAndBowseImageVC::setupToolbar() {
    toolbar_ = new QWidget(this);
    toolbar_->setObjectName(QStringLiteral("annotateToolbar"));
    toolbar_->setStyleSheet(
        QStringLiteral("#annotateToolbar { background: rgb(53, 121, 194); } QPushButton { color: "
                       "white; font-size: 14px; border: none; background: transparent; }"));
    toolbar_->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(toolbar_);
    row->setContentsMargins(4, 0, 4, 0);
    const QStringList titles{QStringLiteral("取消"), QStringLiteral("形状(路径)"),
                             QStringLiteral("颜色(红色)"), QStringLiteral("画笔(细)"),
                             QStringLiteral("完成")};
    for (int i = 0; i < titles.size(); ++i) {
        auto* button = new QPushButton(titles.at(i), toolbar_);
        row->addStretch(1);
        row->addWidget(button);
        toolButtons_.append(button);
    }
    row->addStretch(1);
    connect(toolButtons_[cancelButton], &QPushButton::clicked, this, [this] { cancelBarTouch(); });
    connect(toolButtons_[doneButton], &QPushButton::clicked, this, [this] { doneBarTouch(); });
    auto sheet = [this](const QString& message, const QStringList& entries,
                        std::function<void(int)> choose) {
        auto* alert = new platform::AlertController(QStringLiteral("提示"), message,
                                                    platform::AlertController::Style::ActionSheet);
        for (int i = 0; i < entries.size(); ++i)
            alert->addAction(entries.at(i), platform::AlertController::ActionStyle::Default,
                             [choose, i] { choose(i); });
        alert->addAction(QStringLiteral("取消"), platform::AlertController::ActionStyle::Cancel);
        present(alert, true);
    };
    connect(toolButtons_[shapeButton], &QPushButton::clicked, this, [this, sheet] {
        sheet(QStringLiteral("请选择形状"), shapeNames(), [this](int i) { chooseShape(i); });
    });
    connect(toolButtons_[colourButton], &QPushButton::clicked, this, [this, sheet] {
        sheet(QStringLiteral("请选择颜色"), colourNames(), [this](int i) { chooseColour(i); });
    });
    connect(toolButtons_[widthButton], &QPushButton::clicked, this, [this, sheet] {
        sheet(QStringLiteral("请选择画笔粗细"), widthNames(), [this](int i) { chooseWidth(i); });
    });
    toolbar_->hide();
}

void KXEditAndBowseImageVC::layoutViews() {
    if (!photoImageView_) return;
    const int w = width();
    const int h = height();
    photoImageView_->setGeometry(0, 0, w, h);
    if (toolbar_) toolbar_->setGeometry(0, h - 44, w, 44);
}

void KXEditAndBowseImageVC::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    layoutViews();
}

void KXEditAndBowseImageVC::editItemClick() {
    if (!inspector_ || isEditing_ || !photoEditingView_ || picture_.isNull()) return;
    photoEditingView_->setImage(picture_);
    // The picture's rectangle as it lies on the screen now, zoomed or not.
    const QRectF content = photoImageView_->contentFrame();
    const QPoint origin = photoImageView_->viewport()->mapTo(this, content.topLeft().toPoint());
    photoEditingView_->setGeometry(QRect(origin, content.size().toSize()));
    photoEditingView_->show();
    photoEditingView_->raise();
    photoImageView_->hide();
    isEditing_ = true;
    toolbar_->show();
    toolbar_->raise();
}

void KXEditAndBowseImageVC::setHideNavigationBar() {
    photoImageView_->show();
    photoEditingView_->hide();
    isEditing_ = false;
    toolbar_->hide();
}

void KXEditAndBowseImageVC::cancelBarTouch() {
    if (!isEditing_) return;
    photoEditingView_->cancelDrawData();
    // The photo keeps what an earlier Done gave it: the picture shown still carries it, and it
    // is what the form must upload.
    setHideNavigationBar();
}

void KXEditAndBowseImageVC::doneBarTouch() {
    if (!isEditing_) return;
    photoEditingView_->finishedDraw();
    if (photo_) photo_->setImageEditted(true);
    picture_ = photoEditingView_->image();
    photoImageView_->setImage(picture_);
    if (photo_) photo_->setUnderlyingImage(photoEditingView_->editImage());
    photoEditingView_->resetArrayData();
    setHideNavigationBar();
}

void KXEditAndBowseImageVC::chooseShape(int entry) {
    if (entry < 0 || entry >= shapeNames().size()) return;
    drawObject_.drawType = quint64(entry);
    toolButtons_[shapeButton]->setText(QStringLiteral("形状(%1)").arg(shapeNames().at(entry)));
}

void KXEditAndBowseImageVC::chooseColour(int entry) {
    static const QList<QColor> colours{Qt::red, Qt::green, Qt::blue, Qt::white};
    if (entry < 0 || entry >= colours.size()) return;
    drawObject_.color = colours.at(entry);
    toolButtons_[colourButton]->setText(QStringLiteral("颜色(%1)").arg(colourNames().at(entry)));
}

void KXEditAndBowseImageVC::chooseWidth(int entry) {
    static const QList<double> widths{20.0, 15.0, 5.0};
    if (entry < 0 || entry >= widths.size()) return;
    drawObject_.lineWidth = widths.at(entry);
    toolButtons_[widthButton]->setText(QStringLiteral("画笔(%1)").arg(widthNames().at(entry)));
}

void KXEditAndBowseImageVC::back() {
    if (isEditing_) return;  // the bar's items take no touches while annotating
    // One leave per press: the picture is being written.
    if (leaving_) return;
    leaving_ = true;
    lastWritten_.clear();
    const QString folder =
        imagesFolder_.isEmpty() ? context_.session().inspectionImagesPath() : imagesFolder_;
    const QString name = QString::asprintf("%f", double(QDateTime::currentMSecsSinceEpoch()));
    const QString path = QDir(folder).filePath(QStringLiteral("image_%1.png").arg(name));
    // Encoding a camera photo as PNG takes long: written on the global queue, and the screen
    // goes once it is.
    platform::dispatchToGlobalThenMain(
        this,
        [picture = picture_, folder, path] {
            if (picture.isNull() || !QDir().mkpath(folder)) return false;
            return platform::writePictureFile(picture, path, "PNG");
        },
        [this, path](bool written) {
            if (written)
                lastWritten_ = path;
            else if (!picture_.isNull())
                qCWarning(kxInspectionLog) << "annotated picture not written:" << path;
            // Only a written file may become the photo's address; otherwise the photo keeps
            // its own.
            if (photo_ && written) photo_->setPhotoURL(QUrl::fromLocalFile(path));
            if (editFinishBlock_ && photo_) editFinishBlock_(photo_);
            emit left();
            dismiss(true);
        });
}

bool KXEditAndBowseImageVC::editStatusForPhotoView(KXPhotoEditingView*) {
    return isEditing_;
}

KXDrawObject KXEditAndBowseImageVC::drawObjectForView(KXPhotoEditingView*) {
    return drawObject_;
}

void KXEditAndBowseImageVC::saveImageForView(KXPhotoEditingView*) {}

}  // namespace kx::app

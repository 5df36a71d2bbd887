/*
 * Paints OpenGL content in a Qt widget: a base view runs a drawing function set by its user, and a
 * derived view shows planar YUV 4:2:0 pictures. An incoming picture is copied into a buffer under
 * a lock and a repaint is queued; the paint uploads the buffer to three textures, and a shader
 * turns them into RGB. Nothing is drawn until the set-up for the current context has succeeded.
 * The buffer keeps the last picture, so the textures of a new context can be filled again.
 */
#include "platform/gl_view.h"

#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <cstring>

#include "platform/log.h"

namespace platform {
namespace {

// The precision statements only mean something on OpenGL ES; Qt defines the qualifiers away on
// desktop OpenGL.
const char* const kVertexShader = R"(
attribute vec4 position;
attribute vec2 TexCoordIn;
varying vec2 TexCoordOut;
void main(void) {
    gl_Position = position;
    TexCoordOut = TexCoordIn;
}
)";

// The matrix is written column by column: its columns hold what Y, U and V add to red, green and
// blue. With samples Y 0.3, U 0.5 and V 1.0 the vector is (0.3, 0, 0.5), so red is 0.3 + 1.13983 *
// 0.5, about 0.87.
const char* const kFragmentShader = R"(
varying lowp vec2 TexCoordOut;
uniform sampler2D SamplerY;
uniform sampler2D SamplerU;
uniform sampler2D SamplerV;
void main(void) {
    mediump vec3 yuv;
    lowp vec3 rgb;
    yuv.x = texture2D(SamplerY, TexCoordOut).r;
    yuv.y = texture2D(SamplerU, TexCoordOut).r - 0.5;
    yuv.z = texture2D(SamplerV, TexCoordOut).r - 0.5;
    rgb = mat3(1.0, 1.0, 1.0,
               0.0, -0.39465, 2.03211,
               1.13983, -0.58060, 0.0) * yuv;
    gl_FragColor = vec4(rgb, 1.0);
}
)";

const GLfloat kPositions[] = {-1.0f, -1.0f, 1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f};
// Pairs with kPositions corner by corner. The first row uploaded lies at texture coordinate 0 and
// is the picture's top, so the bottom corners take 1: (-1, -1) gets (0, 1).
const GLfloat kTexCoords[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f};
// At 8192 by 8192 a picture takes 100663296 bytes, which still fits the int the buffer is resized
// with.
constexpr int kMaxSide = 8192;

}  // namespace

GlView::GlView(QWidget* parent) : QOpenGLWidget(parent) {}

GlView::~GlView() {
    // Qt's widget destroys the context after this part of the object is gone.
    disconnect(contextGone_);
    releaseGL();
}

void GlView::releaseGL() {
    // The exchange lets the tear-down run once per successful set-up, although both destructors
    // and the context's signal can lead here.
    if (!ready_.exchange(false) || context() == nullptr) return;
    makeCurrent();
    tearDownGL();
    doneCurrent();
}

void GlView::setRenderer(Renderer renderer) {
    {
        std::lock_guard lock(rendererMutex_);
        renderer_ = std::move(renderer);
    }
    requestFrame();
}

void GlView::requestFrame() {
    QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

void GlView::clearFrame() {
    cleared_ = true;
    requestFrame();
}

void GlView::initializeGL() {
    initializeOpenGLFunctions();
    // The context goes with the window the widget is moved to: let go of what lived in it.
    disconnect(contextGone_);
    // Direct, because the slot has to run while the context still exists.
    contextGone_ = connect(
        context(), &QOpenGLContext::aboutToBeDestroyed, this, [this] { releaseGL(); },
        Qt::DirectConnection);
    ready_ = setUpGL();
    if (!ready_) qCWarning(kxPlatformLog) << "GL view set-up failed";
}

void GlView::paintGL() {
    // GL works in device pixels: a view 300 wide at a scale of 1.5 is drawn 450 wide.
    const qreal scale = devicePixelRatioF();
    const int w = qRound(width() * scale);
    const int h = qRound(height() * scale);
    glClearColor(0.f, 0.f, 0.f, 1.f);
    glClear(GL_COLOR_BUFFER_BIT);
    if (ready_ && !cleared_) drawGL(w, h);
    emit presented(++presents_);
}

void GlView::drawGL(int width, int height) {
    // Held while the renderer runs, so replacing it from another thread waits for the drawing in
    // progress.
    std::lock_guard lock(rendererMutex_);
    if (renderer_) renderer_(width, height);
}

void GlView::showEvent(QShowEvent* event) {
    shown_ = true;
    QOpenGLWidget::showEvent(event);
}

void GlView::hideEvent(QHideEvent* event) {
    shown_ = false;
    QOpenGLWidget::hideEvent(event);
}

QImage GlView::readPixels() {
    return grabFramebuffer();
}

bool GlView::saveFrame(const QString& pngPath) {
    const QImage image = readPixels();
    return !image.isNull() && image.save(pngPath, "PNG");
}

YuvGlView::YuvGlView(QWidget* parent) : GlView(parent) {}

YuvGlView::~YuvGlView() {
    // Its own GL objects go while the view is still a YuvGlView.
    disconnect(contextGone_);
    releaseGL();
}

// Counts the bytes up to the end of the V plane, which drawGL reads from 5/4 of the Y size on,
// with both sides halved and rounded down. For 4 by 4 that is 20 + 4 = 24, for 5 by 5 it is 31 + 4
// = 35.
qint64 YuvGlView::i420Size(int width, int height) {
    const qint64 y = static_cast<qint64>(width) * height;
    return y * 5 / 4 + static_cast<qint64>(width / 2) * (height / 2);
}

// Copies the picture, so the caller may reuse its buffer on return. One that was not drawn yet is
// overwritten: the newest wins. False means that nothing was taken.
bool YuvGlView::displayYUV420pData(const uint8_t* data, qint64 length, int width, int height) {
    if (!isShownInWindow() || data == nullptr) return false;
    // A side of 1 would halve to colour planes of size 0.
    if (width < 2 || height < 2 || width > kMaxSide || height > kMaxSide) return false;
    const qint64 need = i420Size(width, height);
    if (length < need) return false;
    {
        std::lock_guard lock(frameMutex_);
        if (pending_.size() < need) pending_.resize(static_cast<int>(need));
        std::memcpy(pending_.data(), data, static_cast<size_t>(need));
        pendingW_ = width;
        pendingH_ = height;
        hasPending_ = true;
    }
    // Lifted after the new picture is stored; the other way round, a paint in between could show
    // the old one.
    cleared_ = false;
    requestFrame();
    return true;
}

QSize YuvGlView::videoSize() const {
    std::lock_guard lock(frameMutex_);
    return {videoW_, videoH_};
}

bool YuvGlView::setUpGL() {
    glGenTextures(3, textures_);
    if (textures_[0] == 0 || textures_[1] == 0 || textures_[2] == 0) {
        qCWarning(kxPlatformLog) << "<<<<<<<<<<<<纹理创建失败!>>>>>>>>>>>>";
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures_[i]);
        // The default minifying filter needs mipmaps; without them the texture would be incomplete
        // and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    program_ = std::make_unique<QOpenGLShaderProgram>();
    // A shader of this view that does not compile is a fault of the build, not of a picture:
    // it is logged and the view draws nothing rather than ending the app.
    if (!program_->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShaderSource()) ||
        !program_->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentShaderSource())) {
        qCCritical(kxPlatformLog) << program_->log();
        return false;
    }
    // Attribute locations take effect at the next link, so they are set before it.
    program_->bindAttributeLocation("position", 0);
    program_->bindAttributeLocation("TexCoordIn", 1);
    if (!program_->link()) {
        qCWarning(kxPlatformLog) << "<<<<着色器连接失败" << program_->log().left(256) << ">>>";
        return false;
    }
    program_->bind();
    program_->setUniformValue("SamplerY", 0);
    program_->setUniformValue("SamplerU", 1);
    program_->setUniformValue("SamplerV", 2);
    program_->release();
    std::lock_guard lock(frameMutex_);
    // New textures have no storage yet; a size of 0 makes the next upload allocate it.
    videoW_ = videoH_ = 0;
    return true;
}

const char* YuvGlView::vertexShaderSource() const {
    return kVertexShader;
}

const char* YuvGlView::fragmentShaderSource() const {
    return kFragmentShader;
}

void YuvGlView::tearDownGL() {
    glDeleteTextures(3, textures_);
    textures_[0] = textures_[1] = textures_[2] = 0;
    program_.reset();
    std::lock_guard lock(frameMutex_);
    videoW_ = videoH_ = 0;
    hasPending_ = pendingW_ > 0;  // a new context gets the last picture again
}

QRect YuvGlView::pictureArea(int width, int height, QSize) const {
    return QRect(1, 1, width - 2, height - 2);
}

void YuvGlView::drawGL(int width, int height) {
    QSize picture;
    {
        // Held through the upload because planes points into pending_, which a new picture may
        // overwrite or reallocate.
        std::lock_guard lock(frameMutex_);
        if (hasPending_) {
            const int w = pendingW_, h = pendingH_;
            const auto* y = reinterpret_cast<const uint8_t*>(pending_.constData());
            const uint8_t* planes[3] = {y, y + static_cast<qint64>(w) * h,
                                        y + static_cast<qint64>(w) * h * 5 / 4};
            const int sizes[3][2] = {{w, h}, {w / 2, h / 2}, {w / 2, h / 2}};
            const bool resize = w != videoW_ || h != videoH_;
            // The rows are packed. By default GL takes each row to start at a multiple of 4 bytes,
            // which would skew a plane 6 bytes wide.
            glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            for (int i = 0; i < 3; ++i) {
                glActiveTexture(GL_TEXTURE0 + i);
                glBindTexture(GL_TEXTURE_2D, textures_[i]);
                if (resize)
                    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, sizes[i][0], sizes[i][1], 0,
                                 GL_LUMINANCE, GL_UNSIGNED_BYTE, planes[i]);
                else
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sizes[i][0], sizes[i][1], GL_LUMINANCE,
                                    GL_UNSIGNED_BYTE, planes[i]);
            }
            videoW_ = w;
            videoH_ = h;
            hasPending_ = false;
        }
        if (videoW_ == 0) return;  // nothing shown yet: black
        picture = QSize(videoW_, videoH_);
    }
    const QRect area = pictureArea(width, height, picture);
    if (area.width() <= 0 || area.height() <= 0) return;
    glViewport(area.x(), area.y(), area.width(), area.height());
    program_->bind();
    for (int i = 0; i < 3; ++i) {
        glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, textures_[i]);
    }
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, kPositions);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, kTexCoords);
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    program_->release();
    glViewport(0, 0, width, height);
}

}  // namespace platform

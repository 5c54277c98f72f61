#include "kavro/gfx/OpenGLSurface.h"

#include <QEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
#include <QPainter>
#include <QThread>
#include <algorithm>
#include <utility>

#include "kavro/gfx/Image.h"
#include "kavro/util/Debugger.h"

namespace kavro::gfx {

using kavro::util::Debugger;

namespace {

bool createContext(QOpenGLContext& context) {
    return context.create();
}

std::atomic<OpenGLSurface::ContextFactory> contextFactory{&createContext};

// The surfaces of the live canvases.
std::mutex registryMutex;
std::vector<std::pair<const QWidget*, OpenGLSurface*>> registry;

// Samples per pixel asked of the back buffer: smooth edges close to the raster pipeline's antialiasing.
constexpr int32_t WANTED_SAMPLES = 4;

// The pixels of a texture of the current context's share group, top row first; empty when it cannot be read.
QImage readTexture(QOpenGLFunctions& gl, GLuint texture, QSize size) {
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    QImage image;
    if (gl.glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        QImage rows(size, QImage::Format_RGBA8888_Premultiplied);
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, rows.bits());
        // OpenGL's rows start at the bottom.
        image = std::move(rows).mirrored().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.glDeleteFramebuffers(1, &framebuffer);
    return image;
}

}  // namespace

// The OpenGL widget over the canvas: draws the front buffer's texture (from the frame context's share group)
// whenever the surface has presented a frame.
class OpenGLSurface::Presenter final : public QOpenGLWidget {
  public:
    Presenter(QWidget* canvas, OpenGLSurface& surface) : QOpenGLWidget(canvas), surface(surface) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setGeometry(canvas->rect());
        canvas->installEventFilter(this);
    }

    ~Presenter() override { release(); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
        return false;
    }

    // Called for every new context the toolkit gives the widget (first show, a move to another top-level
    // window, a re-created window); each gets a blitter of its own.
    void initializeGL() override {
        release();
        blitter = std::make_unique<QOpenGLTextureBlitter>();
        blitter->create();
        own = context();
        connect(
            own, &QOpenGLContext::aboutToBeDestroyed, this, [this] { release(); }, Qt::DirectConnection);
        std::lock_guard guard(surface.presentMutex);
        surface.presenterContext = own;
    }

    void paintGL() override {
        QOpenGLFunctions* gl = context()->functions();
        std::lock_guard guard(surface.presentMutex);
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        if (!blitter || surface.frontTexture == 0 || surface.frontGroup != context()->shareGroup()) return;
        const qreal ratio = devicePixelRatioF();
        const QRect viewport(0, 0, qRound(width() * ratio), qRound(height() * ratio));
        const QRectF target(0, 0, surface.frontSize.width() * ratio, surface.frontSize.height() * ratio);
        blitter->bind();
        blitter->blit(surface.frontTexture, QOpenGLTextureBlitter::targetTransform(target, viewport),
                      QOpenGLTextureBlitter::OriginBottomLeft);
        blitter->release();
        // The frame loop may overwrite the texture as soon as the lock is released.
        gl->glFinish();
    }

  private:
    // Lets go of the context: the blitter's objects are freed while it still exists (the toolkit calls this
    // also just before it destroys the context), and a destroyed blitter is never used again.
    void release() {
        if (own == nullptr) return;
        disconnect(own, nullptr, this, nullptr);
        {
            std::lock_guard guard(surface.presentMutex);
            if (surface.presenterContext == own) surface.presenterContext = nullptr;
        }
        makeCurrent();
        if (blitter) blitter->destroy();
        blitter.reset();
        doneCurrent();
        own = nullptr;
    }

    OpenGLSurface& surface;
    std::unique_ptr<QOpenGLTextureBlitter> blitter;  // of the context own, while there is one
    QOpenGLContext* own = nullptr;
};

OpenGLSurface::OpenGLSurface(QWidget* canvas) : canvas(canvas) {}

std::unique_ptr<OpenGLSurface> OpenGLSurface::create(QWidget* canvas) {
    std::unique_ptr<OpenGLSurface> surface(new OpenGLSurface(canvas));
    if (const char* reason = surface->start()) {
        surface->fallBack(reason);
        return nullptr;
    }
    std::lock_guard guard(registryMutex);
    registry.emplace_back(canvas, surface.get());
    return surface;
}

const char* OpenGLSurface::start() {
    if (!QOpenGLContext::supportsThreadedOpenGL()) return "no OpenGL for other threads on this platform";
    offscreen = std::make_unique<QOffscreenSurface>();
    offscreen->create();
    if (!offscreen->isValid()) return "no offscreen surface";
    readerSurface = std::make_unique<QOffscreenSurface>();
    readerSurface->create();
    if (!readerSurface->isValid()) return "no offscreen surface";
    context = makeContext();
    if (!context) return "no OpenGL context can be created";
    if (!context->makeCurrent(offscreen.get())) return "the OpenGL context cannot be made current";
    const char* reason = nullptr;
    if (!QOpenGLFramebufferObject::hasOpenGLFramebufferObjects() ||
        !QOpenGLFramebufferObject::hasOpenGLFramebufferBlit()) {
        reason = "no framebuffer objects";
    } else {
        QOpenGLFunctions* gl = context->functions();
        const auto* name = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
        renderer = name != nullptr ? name : "unknown";
        GLint most = 0;
        gl->glGetIntegerv(GL_MAX_SAMPLES, &most);
        samples = std::clamp<int32_t>(most, 0, WANTED_SAMPLES);
    }
    context->doneCurrent();
    if (reason != nullptr) return reason;
    // Between frames the context belongs to no thread; each frame takes it to the thread that draws.
    context->moveToThread(nullptr);
    active = true;
    presenter = new Presenter(canvas, *this);
    return nullptr;
}

OpenGLSurface::~OpenGLSurface() {
    {
        std::lock_guard guard(registryMutex);
        std::erase_if(registry, [this](const auto& entry) { return entry.second == this; });
    }
    delete presenter.data();
    std::lock_guard guard(frameMutex);
    if (context) {
        context->moveToThread(QThread::currentThread());
        if (context->makeCurrent(offscreen.get())) {
            releaseBuffers();
            context->doneCurrent();
        }
        context.reset();
    }
    releaseBuffers();  // without a current context the objects are freed with the context's group
}

// Shares with the presenter's context once there is one. Before that, with Qt's application-wide share
// context (Qt::AA_ShareOpenGLContexts), the context the presenter will share with: then the presenter joins
// this context's group and no replacement is needed when the canvas is shown or moves to another window.
std::unique_ptr<QOpenGLContext> OpenGLSurface::makeContext() {
    auto made = std::make_unique<QOpenGLContext>();
    std::lock_guard guard(presentMutex);  // the presenter's context stays alive while it is shared with
    QOpenGLContext* share = presenterContext;
    if (share == nullptr) {
        QOpenGLContext* global = QOpenGLContext::globalShareContext();
        if (global != nullptr && global->isValid()) share = global;
    }
    if (share != nullptr) {
        made->setFormat(share->format());
        made->setShareContext(share);
        made->setScreen(share->screen());
    }
    if (!contextFactory.load()(*made) || !made->isValid()) return nullptr;
    return made;
}

// ---- Frames ----

OpenGLSurface::Frame::Frame(OpenGLSurface& surface, int32_t width, int32_t height)
    : surface(surface), hold(surface.frameMutex) {
    device = surface.beginFrame(width, height);
}

OpenGLSurface::Frame::~Frame() {
    surface.endFrame();
}

void OpenGLSurface::Frame::present() {
    if (device != nullptr) surface.presentFrame();
}

bool OpenGLSurface::useContextHere() {
    context->moveToThread(QThread::currentThread());
    return context->makeCurrent(offscreen.get());
}

QPaintDevice* OpenGLSurface::beginFrame(int32_t width, int32_t height) {
    if (!active || !context) return nullptr;
    const bool current = useContextHere();
    if (lossRequested.exchange(false) || !current || !context->isValid()) {
        // A lost context takes its objects with it: the back buffer starts again in black.
        if (!replaceContext(false)) return nullptr;
    } else {
        bool foreign = false;
        {
            std::lock_guard guard(presentMutex);
            foreign =
                presenterContext != nullptr && !QOpenGLContext::areSharing(context.get(), presenterContext);
        }
        if (foreign && !replaceContext(true)) return nullptr;
    }
    const QSize size(width, height);
    if (!back || back->size() != size) makeBackBuffer(size, QImage());
    // A buffer the driver cannot make (too large for it, or out of memory) leaves the context unusable.
    if (!back->isValid() || !prepareFront(size)) {
        fallBack("no framebuffer object of " + std::to_string(width) + " x " + std::to_string(height) +
                 " pixels");
        return nullptr;
    }
    back->bind();
    if (!device || device->size() != size) device = std::make_unique<QOpenGLPaintDevice>(size);
    return device.get();
}

void OpenGLSurface::endFrame() {
    if (!context) return;
    if (QOpenGLContext::currentContext() == context.get()) context->doneCurrent();
    if (context->thread() == QThread::currentThread()) context->moveToThread(nullptr);
}

// The front buffer for frames of this size: the current one, or a new one made now and shown from the
// next present on (until then the presenter goes on drawing the current one). False when it cannot be made.
bool OpenGLSurface::prepareFront(QSize size) {
    {
        std::lock_guard guard(presentMutex);
        if (front && front->size() == size) return true;
    }
    if (!nextFront || nextFront->size() != size) nextFront = std::make_unique<QOpenGLFramebufferObject>(size);
    return nextFront->isValid();
}

void OpenGLSurface::presentFrame() {
    QOpenGLFunctions* gl = context->functions();
    {
        std::lock_guard guard(presentMutex);
        if (nextFront && nextFront->size() == back->size()) front = std::move(nextFront);
        // Resolves the samples of the back buffer; the back buffer itself keeps its pixels.
        QOpenGLFramebufferObject::blitFramebuffer(front.get(), back.get());
        // The presenter's context samples the texture next: it must be complete.
        gl->glFinish();
        frontTexture = front->texture();
        frontSize = front->size();
        frontGroup = context->shareGroup();
        frontContext = context.get();
        // Readers read this frame when they ask for it.
        shown = QImage();
        shownRead = false;
    }
    requestPresenterUpdate();
}

void OpenGLSurface::requestPresenterUpdate() {
    QWidget* target = presenter.data();
    if (target == nullptr || updatePending.exchange(true)) return;
    // Queued to the GUI thread; dropped by Qt when the widget is gone. Never waited for.
    QMetaObject::invokeMethod(
        target,
        [this, target] {
            updatePending = false;
            target->update();
        },
        Qt::QueuedConnection);
}

// Replaces the context, joining the presenter's share group when there is one. The old context's objects go
// with it; with keepPixels the last frame shown is carried over into the new back buffer, and readers get it
// until the next frame is shown.
bool OpenGLSurface::replaceContext(bool keepPixels) {
    const QImage kept = releaseBuffers(keepPixels);
    if (replacementHook) replacementHook();
    if (QOpenGLContext::currentContext() == context.get()) context->doneCurrent();
    context.reset();
    markImagesLost();
    context = makeContext();
    if (!context) {
        fallBack("no OpenGL context can be created");
        return false;
    }
    if (!context->makeCurrent(offscreen.get())) {
        fallBack("the OpenGL context cannot be made current");
        return false;
    }
    if (!kept.isNull()) makeBackBuffer(kept.size(), kept);
    return true;
}

void OpenGLSurface::makeBackBuffer(QSize size, const QImage& content) {
    device.reset();
    back.reset();
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    format.setSamples(samples);
    back = std::make_unique<QOpenGLFramebufferObject>(size, format);
    if (!back->isValid()) return;
    back->bind();
    QOpenGLFunctions* gl = context->functions();
    gl->glClearColor(0, 0, 0, 1);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (content.isNull()) return;
    device = std::make_unique<QOpenGLPaintDevice>(size);
    QPainter painter(device.get());
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(0, 0, content);
}

// With keepShown, the frame shown is read first (unless a reader has read it already) and readers go on
// getting it: in one critical section with the release, so that no reader finds neither.
QImage OpenGLSurface::releaseBuffers(bool keepShown) {
    device.reset();
    back.reset();
    nextFront.reset();
    std::lock_guard guard(presentMutex);
    if (keepShown) readShownOnce();
    if (reader) {
        // Not current anywhere (reads hold presentMutex); it belongs to no thread.
        reader->moveToThread(QThread::currentThread());
        reader.reset();
    }
    front.reset();
    frontTexture = 0;
    frontGroup = nullptr;
    frontContext = nullptr;
    // A frame shown but never read is gone with the front buffer.
    if (!shownRead) shown = QImage();
    return keepShown ? shown : QImage();
}

void OpenGLSurface::markImagesLost() {
    std::lock_guard guard(imagesMutex);
    std::erase_if(images, [](const std::weak_ptr<Image>& entry) { return entry.expired(); });
    for (const auto& entry : images) {
        if (auto image = entry.lock()) image->setContentsLost(true);
    }
}

void OpenGLSurface::fallBack(const std::string& reason) {
    const bool wasActive = active.exchange(false);
    Debugger::println(
        "Sequencer: OpenGL pipeline unavailable (" + reason + "), drawing through the raster pipeline",
        Debugger::DEBUG);
    if (!wasActive) return;
    releaseBuffers();
    markImagesLost();
    if (context) {
        if (QOpenGLContext::currentContext() == context.get()) context->doneCurrent();
        context.reset();
    }
    if (QWidget* target = presenter.data()) {
        // The canvas shows its own (raster) frames from now on.
        QMetaObject::invokeMethod(
            target, [target] { target->hide(); }, Qt::QueuedConnection);
    }
}

// Takes only presentMutex: a frame in progress (of this canvas or of the caller's) is never waited for.
QImage OpenGLSurface::getScreenImage() {
    std::lock_guard guard(presentMutex);
    if (!active) return QImage();
    readShownOnce();
    return shown;
}

// The frame shown into shown, unless it has been read already.
// REQUIRES: presentMutex held.
void OpenGLSurface::readShownOnce() {
    if (shownRead || !front || frontContext == nullptr) return;
    shown = readFront();
    shownRead = !shown.isNull();
}

// Reads the front buffer through the reader context, made on first use in the front's share group; the
// context current on the calling thread before (a frame's, say) is current again afterwards.
// REQUIRES: presentMutex held, front and frontContext set.
QImage OpenGLSurface::readFront() {
    QOpenGLContext* const previous = QOpenGLContext::currentContext();
    QSurface* const previousSurface = previous != nullptr ? previous->surface() : nullptr;
    if (!reader) {
        auto made = std::make_unique<QOpenGLContext>();
        made->setFormat(frontContext->format());
        made->setShareContext(frontContext);
        made->setScreen(frontContext->screen());
        if (made->create() && QOpenGLContext::areSharing(made.get(), frontContext)) reader = std::move(made);
    }
    QImage image;
    if (reader) {
        reader->moveToThread(QThread::currentThread());
        if (reader->makeCurrent(readerSurface.get())) {
            image = readTexture(*reader->functions(), frontTexture, frontSize);
            reader->doneCurrent();
        }
        reader->moveToThread(nullptr);
    }
    if (previous != nullptr) previous->makeCurrent(previousSurface);
    return image;
}

size_t OpenGLSurface::getAcceleratedCount() {
    std::lock_guard guard(imagesMutex);
    return static_cast<size_t>(
        std::count_if(images.begin(), images.end(), [](const auto& entry) { return !entry.expired(); }));
}

OpenGLSurface* OpenGLSurface::of(const QWidget* canvas) {
    std::lock_guard guard(registryMutex);
    for (const auto& [owner, surface] : registry) {
        if (owner == canvas) return surface;
    }
    return nullptr;
}

void OpenGLSurface::adoptAccelerated(const QWidget* canvas, const std::shared_ptr<Image>& image) {
    if (canvas == nullptr || image == nullptr) return;
    std::lock_guard guard(registryMutex);  // keeps the surface alive meanwhile
    for (const auto& [owner, surface] : registry) {
        if (owner != canvas || !surface->isActive()) continue;
        std::lock_guard hold(surface->imagesMutex);
        std::erase_if(surface->images, [](const std::weak_ptr<Image>& entry) { return entry.expired(); });
        surface->images.push_back(image);
        return;
    }
}

void OpenGLSurface::setReplacementHook(std::function<void()> hook) {
    std::lock_guard guard(frameMutex);
    replacementHook = std::move(hook);
}

void OpenGLSurface::setContextFactory(ContextFactory factory) {
    contextFactory.store(factory != nullptr ? factory : &createContext);
}

}  // namespace kavro::gfx

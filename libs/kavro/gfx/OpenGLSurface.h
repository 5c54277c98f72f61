// OpenGLSurface: the OpenGL pipeline of one engine canvas (the "-opengl" switch). Frames are painted with
// Qt's OpenGL paint engine into a multisampled framebuffer object of the surface's own context (the back
// buffer, kept between frames), resolved into a second one (the front buffer) when shown, and presented by
// an OpenGL widget laid over the canvas that draws the front buffer's texture. The presenting widget lets
// mouse input through and takes no focus, so input still reaches the canvas.
//
// The frame context shares its objects with the presenting widget's context once that exists (the canvas
// has been shown). Until then it stands alone, unless the application shares OpenGL contexts application-
// wide (Qt::AA_ShareOpenGLContexts, set before the QApplication is made): then it is made in Qt's global
// share group, which the presenter joins whichever window the canvas is in. Moving into the presenter's
// share group (at the first show and after a move to another top-level window when contexts are not shared
// application-wide), like a context that is lost, means a new context: the accelerated images adopted by
// the surface then report their contents lost, as the platform may do at any time. (Their pixels stay in
// main memory; the paint engine draws them as textures of the context, uploaded once and again only after
// they change.) When no context can be made, when the context is made or becomes unusable (among others
// when the driver cannot make a buffer of the canvas's size), the surface writes one DEBUG line, becomes
// inactive and the canvas draws through the raster pipeline from then on.
//
// Ownership: the canvas owns its surface; the surface owns its context, buffers and presenting widget.
// Threads: create and destroy the surface on the GUI thread; a frame (Frame) may be drawn on any one thread
// at a time (the frame loop's or a test's), the context follows it there. getScreenImage may be called from
// any thread, from a frame of this canvas or of another one too: it never waits for a frame, only for a
// present or a read in progress. It reads the frame shown last through a context of its own in the frame
// context's share group, once per frame shown, and leaves the caller's current context current. The
// presenting widget paints on the GUI thread.
#pragma once

#include <QImage>
#include <QPaintDevice>
#include <QPointer>
#include <QSize>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLContextGroup;
class QOpenGLFramebufferObject;
class QOpenGLPaintDevice;
class QWidget;

namespace kavro::gfx {

class Image;

class OpenGLSurface {
  public:
    // The surface of the canvas, or null (after one DEBUG line) when no OpenGL context can be used here.
    // REQUIRES: the GUI thread.
    static std::unique_ptr<OpenGLSurface> create(QWidget* canvas);
    // REQUIRES: the GUI thread, no frame in progress.
    ~OpenGLSurface();
    OpenGLSurface(const OpenGLSurface&) = delete;
    OpenGLSurface& operator=(const OpenGLSurface&) = delete;

    // One frame on the calling thread: holds the surface and its context from construction to destruction.
    class Frame {
      public:
        Frame(OpenGLSurface& surface, int32_t width, int32_t height);
        ~Frame();
        Frame(const Frame&) = delete;
        Frame& operator=(const Frame&) = delete;
        // The back buffer to paint on, or null when the surface just became inactive (draw raster instead).
        QPaintDevice* getDevice() const { return device; }
        // Shows the back buffer: resolves it into the front buffer and has the presenter draw it.
        void present();

      private:
        OpenGLSurface& surface;
        std::unique_lock<std::mutex> hold;
        QPaintDevice* device = nullptr;
    };

    // False once the surface fell back to the raster pipeline.
    bool isActive() const { return active.load(); }
    // The frame last shown (within a frame of this canvas: the one shown before); empty before the first
    // frame and once inactive. After a lost context it is empty until the next frame is shown, unless it was
    // read before the loss.
    QImage getScreenImage();
    // GL_RENDERER of the context.
    std::string getRenderer() const { return renderer; }
    // Accelerated images adopted and still alive.
    size_t getAcceleratedCount();

    // The surface the canvas draws through (valid while the canvas lives), or null for a canvas built for the
    // raster pipeline.
    static OpenGLSurface* of(const QWidget* canvas);
    // Ties an accelerated image to the context of the canvas's surface: it reports its contents lost when
    // that context is lost or replaced. Nothing for a canvas without an active surface.
    static void adoptAccelerated(const QWidget* canvas, const std::shared_ptr<Image>& image);

    // Test seams. The context factory creates the given (configured) context; it returns whether that
    // worked. The default calls create(). Null restores the default.
    using ContextFactory = bool (*)(QOpenGLContext& context);
    static void setContextFactory(ContextFactory factory);
    // Treats the context as lost at the start of the next frame, as after a reset of the graphics device.
    void loseContext() { lossRequested = true; }
    // Called on the frame's thread in the middle of every context replacement, once the old context's
    // buffers are released and before the new context is made (a test reads the canvas from another
    // thread there). Null for none. Waits for a frame in progress.
    void setReplacementHook(std::function<void()> hook);

  private:
    class Presenter;
    friend class Presenter;

    explicit OpenGLSurface(QWidget* canvas);
    // Makes the context and checks what the pipeline needs; null when all is well, else the reason.
    const char* start();
    std::unique_ptr<QOpenGLContext> makeContext();
    QPaintDevice* beginFrame(int32_t width, int32_t height);
    void endFrame();
    void presentFrame();
    bool useContextHere();
    bool replaceContext(bool keepPixels);
    void makeBackBuffer(QSize size, const QImage& content);
    bool prepareFront(QSize size);
    void readShownOnce();
    QImage readFront();
    // The frame shown (read now if need be) when it is to be kept, else empty.
    QImage releaseBuffers(bool keepShown = false);
    void markImagesLost();
    void fallBack(const std::string& reason);
    void requestPresenterUpdate();

    QWidget* canvas;
    std::mutex frameMutex;  // held by a frame; guards everything below up to images
    std::unique_ptr<QOffscreenSurface> offscreen;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOpenGLFramebufferObject> back;
    std::unique_ptr<QOpenGLFramebufferObject> nextFront;  // the front buffer of the next present, if new
    std::unique_ptr<QOpenGLFramebufferObject> front;      // changed under presentMutex as well
    std::unique_ptr<QOpenGLPaintDevice> device;
    std::string renderer;
    int32_t samples = 0;
    std::atomic<bool> active{false};
    std::atomic<bool> lossRequested{false};
    std::function<void()> replacementHook;

    std::mutex imagesMutex;
    std::vector<std::weak_ptr<Image>> images;

    // Shared with the presenter (GUI thread).
    std::mutex presentMutex;
    QOpenGLContext* presenterContext = nullptr;
    unsigned frontTexture = 0;
    QSize frontSize;
    QOpenGLContextGroup* frontGroup = nullptr;
    QOpenGLContext* frontContext = nullptr;  // the frame context that made front; alive while front is

    // Readers of the frame shown (getScreenImage), under presentMutex. The reader context shares with the
    // front's context and belongs to no thread between reads; it goes with the front buffer.
    std::unique_ptr<QOffscreenSurface> readerSurface;
    std::unique_ptr<QOpenGLContext> reader;
    QImage shown;  // the frame shown, once read (or carried over a replaced context)
    bool shownRead = false;

    std::atomic<bool> updatePending{false};
    QPointer<QWidget> presenter;
};

}  // namespace kavro::gfx

// Sequencer: the graphics engine. A canvas widget that paints itself, together with one frame-loop thread
// that each frame applies queued move-to-top requests, fires due graphics timers, repeats held mouse
// buttons, walks the element tree from its root (running the mutators of every visible element and drawing
// each one in a context transformed by its position, pivot, angle and scale and composited with its absolute
// opacity), draws the frame-rate text and the engine-drawn cursor, shows the frame, pauses and tells its
// redraw listeners. It is also the input dispatcher of its canvas: hit test, focus owner, entered and exited
// events, held-button ticks and the engine-drawn cursor.
//
// Ownership: the engine shares the root, the focus owner, the element under the pointer, the move-to-top
// queue, its timers and its cursors (std::shared_ptr); listeners are not owned. The widget itself follows
// Qt's parent ownership.
//
// Threads: construct and destroy the engine on the toolkit's (GUI) thread; the Qt handlers run there too.
// The frame loop runs on its own std::thread and touches only images, painters, fonts and the engine's state;
// it never waits for the GUI thread. One recursive lock per engine (getEngineLock) guards the tree, the
// timers, the move-to-top queue, the listener lists, the input state and the settings: the frame loop holds
// it for each frame's work (not during its pause), every input dispatch holds it, and every public operation
// takes it itself, so other threads may call them; code that changes the element tree from another thread
// takes it around the change. Listeners called under the lock may call back into the engine. Input
// dispatches that wait for the lock while a frame is drawn get it before the next frame begins, also at
// sleep time 0, so input never waits longer than about one frame.
//
// Frames are painted through the raster pipeline into an image shown through the window system, or, for an
// engine constructed while "-opengl" is set (Debugger::checkArguments), through the OpenGL pipeline of its
// OpenGLSurface; with "-trace" the drawing operations are counted (TracingPainter).
//
// Tests drive the engine without its thread: frame(now) runs one frame at the given time (no pause), the
// input operations take constructed records, and getScreenImage returns the frame last shown.
#pragma once

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kavro/gfx/RedrawEvent.h"

namespace kavro::gfx {

class Animation;
class FocusEvent;
class GfxTimer;
class KeyEvent;
class MouseCursor;
class MouseCursorEvent;
class MouseCursorListener;
class MouseEvent;
class OpenGLSurface;
class RedrawListener;

class Sequencer : public QWidget {
  public:
    static constexpr int32_t MOUSE_TICKED = 508;
    static constexpr int32_t MINIMUM_MOUSE_TICK_DELAY = 50;
    static constexpr int32_t DEFAULT_MOUSE_TICK_DELAY = 333;

    // The blank platform cursor shown over the canvas while the engine draws its own cursor.
    static QCursor CURSOR();

    Sequencer(int32_t width, int32_t height);
    Sequencer(int32_t width, int32_t height, QWidget* window);
    ~Sequencer() override;

    // The frame loop; the body of the frame-loop thread. Writes the drawing trace when it ends ("-trace").
    void run();
    // Starts the frame-loop thread; nothing while a loop of this engine is running. A loop that was told to
    // stop and is still finishing its frame runs on instead.
    void start();
    // For tests: called on the frame-loop thread as that thread ends, under the lock start() takes (so it
    // must neither start nor destroy the engine).
    void setLoopEndHook(std::function<void()> hook);
    // The window given to the constructor (may be null).
    QWidget* getParent() const { return window_; }

    std::shared_ptr<Animation> getRoot();
    std::optional<QColor> getFillColor();
    std::shared_ptr<MouseCursor> getMouseCursor();
    std::shared_ptr<MouseCursor> getDefaultCursor();
    bool isRunning() const { return running.load(); }
    bool isFocused() const { return focused.load(); }
    int32_t getSleepTime() const { return sleepTime.load(); }
    bool isFpsShown();
    std::shared_ptr<Animation> getMouseOver();
    std::shared_ptr<Animation> getFocusOwner();
    int32_t getMouseTickDelay();

    void setRoot(std::shared_ptr<Animation> element);
    // No colour: the back buffer is not cleared between frames.
    void setFillColor(std::optional<QColor> color);
    void setMouseCursor(std::shared_ptr<MouseCursor> cursor);
    // Null shows the platform's arrow over the canvas, any other cursor the blank CURSOR; the current cursor
    // is not changed.
    void setDefaultCursor(std::shared_ptr<MouseCursor> cursor);
    // False ends the loop after the frame in progress.
    void setRunning(bool flag);
    void setFocused(bool flag) { focused = flag; }
    // Unchecked (0 or less: no pause, the loop only lets waiting input in, or yields); restarts the
    // frame-rate measurement.
    void setSleepTime(int32_t ms);
    void setFpsShown(bool flag);
    void requestFocus(std::shared_ptr<Animation> element);
    void forwardFocusTo(std::shared_ptr<Animation> element);
    // Below MINIMUM_MOUSE_TICK_DELAY is stored as that.
    void setMouseTickDelay(int32_t ms);

    // Queues an element that has a parent to be made its parent's last child in the next frame.
    void moveTopMost(const std::shared_ptr<Animation>& element);
    // "Sequencer list:\n" and one line per element of the tree in pre-order, two spaces per level.
    std::string toString();

    // Input dispatch (toolkit's event thread, or tests). Coordinates of mouse events are canvas coordinates
    // and are moved in place to the receiving element's. A failure in a handler propagates to the caller.
    void keyPressed(KeyEvent& event);
    void keyReleased(KeyEvent& event);
    void keyTyped(KeyEvent& event);
    void mouseClicked(MouseEvent& event);
    void mouseEntered(MouseEvent& event);
    void mouseExited(MouseEvent& event);
    void mousePressed(MouseEvent& event);
    void mouseReleased(MouseEvent& event);
    void mouseMoved(MouseEvent& event);
    void mouseDragged(MouseEvent& event);
    void mouseWheelMoved(MouseEvent& event);

    int32_t getGfxTimerCount();
    std::shared_ptr<GfxTimer> getGfxTimer(int32_t index);
    void addGfxTimer(const std::shared_ptr<GfxTimer>& timer);
    void removeGfxTimer(const std::shared_ptr<GfxTimer>& timer);

    void addRedrawListener(RedrawListener* listener);
    void removeRedrawListener(RedrawListener* listener);
    void processRedrawEvent(const RedrawEvent& event);

    void addMouseCursorListener(MouseCursorListener* listener);
    void removeMouseCursorListener(MouseCursorListener* listener);
    void processMouseCursorEvent(const MouseCursorEvent& event);
    // The canvas gained or lost the toolkit's keyboard focus: the focus owner, if any, receives a new event.
    void focusGained(FocusEvent& event);
    void focusLost(FocusEvent& event);

    // The engine's lock (recursive).
    std::recursive_mutex& getEngineLock() { return engineLock; }
    // Input dispatches waiting for the engine's lock at this moment (for diagnostics and tests).
    int64_t getWaitingInputCount();
    // One frame at the time now (ms): every step of the loop except the pause. False when the frame failed;
    // the failure's trace is then written at DEBUG and the loop flag cleared, as in the running loop.
    bool frame(int64_t now);
    // Copy of the frame last shown (the front buffer); empty before the first frame. Any thread may call
    // it, in either pipeline; from inside a frame (an element's update) it is the frame shown before.
    QImage getScreenImage() const;
    // Canvas size the next frame draws at.
    QSize getCanvasSize() const { return QSize(canvasWidth.load(), canvasHeight.load()); }

    // Translation of the toolkit's key codes into the engine's (KeyEvent::VK_*); 0 for keys without one.
    static int32_t translateKey(int qtKey, Qt::KeyboardModifiers modifiers);
    // Shift, Ctrl and Alt flags (and the held-button flags) of the engine's records.
    static int32_t translateModifiers(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons);

    QSize sizeHint() const override { return QSize(preferredWidth, preferredHeight); }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // Tab and Shift+Tab reach the key handlers instead of moving the toolkit's focus.
    bool focusNextPrevChild(bool) override { return false; }

  private:
    // Steps 1 to 5 of a frame, then step 7; the loop pauses in between.
    void frameWork(std::optional<int64_t> givenNow);
    void frameEnd();
    void fireTimers(int64_t now);
    void tickHeldButtons(int64_t now);
    void draw(int64_t now);
    void keepShownFrame();
    void present();
    void pause();
    // Waits until the input dispatches waiting for the engine's lock now have had it; false when none was.
    bool letWaitingInputIn();
    void failed(const char* what, const std::exception* failure);

    // Hit test: the top-most visible focusable or clickable element whose rectangle holds the point.
    std::shared_ptr<Animation> mouseOver(const MouseEvent& event);
    void deliver(const std::shared_ptr<Animation>& element, MouseEvent& event);
    void pointerMoved(MouseEvent& event, bool dragged);
    void applyPlatformCursor();
    // Runs one input dispatch for a toolkit handler: locked, failures written at DEBUG.
    template <class Dispatch>
    void dispatch(const char* what, Dispatch&& call);

    // The engine's lock for one input dispatch. Dispatches are counted as they ask for it and as they get
    // it, so the loop, between its frames, can let in the ones that are waiting (see pause).
    class InputLock {
      public:
        explicit InputLock(Sequencer& engine);
        ~InputLock();
        InputLock(const InputLock&) = delete;
        InputLock& operator=(const InputLock&) = delete;

      private:
        Sequencer& engine;
    };
    void inputAdmitted();

    QWidget* window_;
    std::thread loopThread;
    std::mutex threadMutex;
    std::atomic<bool> loopActive{false};
    bool restartRequested = false;  // guarded by threadMutex
    bool runBegun = false;          // the loop's current run has set running; guarded by threadMutex
    std::function<void()> loopEndHook;  // guarded by threadMutex
    std::atomic<bool> closing{false};
    std::atomic<bool> running{false};
    std::mutex pauseMutex;
    std::condition_variable pauseWake;
    std::atomic<uint64_t> inputArrivals{0};
    uint64_t inputEntries = 0;  // guarded by pauseMutex
    std::atomic<bool> focused{false};
    std::shared_ptr<Animation> root;
    std::optional<QColor> fillColor;
    std::atomic<int32_t> sleepTime{0};
    int64_t startTime = 0;
    int64_t updateTime = 0;
    int64_t framesDrawn = 0;
    bool fpsShown = false;
    std::shared_ptr<MouseCursor> mouseCursor;
    std::shared_ptr<MouseCursor> defaultCursor;
    std::shared_ptr<Animation> mouseOverElement;
    std::shared_ptr<Animation> focusOwner;
    std::shared_ptr<Animation> focusForward;
    std::vector<std::shared_ptr<GfxTimer>> gfxTimers;
    std::vector<std::shared_ptr<Animation>> transforms;
    int32_t mousePressX = 0;
    int32_t mousePressY = 0;
    bool leftPressed = false;
    bool rightPressed = false;
    bool middlePressed = false;
    int64_t mouseUpdateTime = 0;
    int32_t mouseTickDelay = DEFAULT_MOUSE_TICK_DELAY;
    std::vector<RedrawListener*> redrawListeners;
    std::vector<MouseCursorListener*> mouseCursorListeners;
    RedrawEvent redrawEvent;
    std::recursive_mutex engineLock;

    int32_t preferredWidth;
    int32_t preferredHeight;
    std::atomic<int32_t> canvasWidth;
    std::atomic<int32_t> canvasHeight;
    QImage backBuffer;  // frame-loop side only
    mutable std::mutex presentMutex;
    QImage frontBuffer;
    std::atomic<bool> presentPending{false};
    std::unique_ptr<OpenGLSurface> glSurface;  // the OpenGL pipeline ("-opengl"), null for the raster one

    // Toolkit translation state (GUI thread only).
    QPoint lastPointer;
    QPoint pressPoint;
    int pressButton = 0;
    int64_t lastPressTime = 0;
    int32_t clickCount = 0;
    int wheelRemainder = 0;
};

}  // namespace kavro::gfx

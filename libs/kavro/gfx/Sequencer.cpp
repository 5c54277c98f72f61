#include "kavro/gfx/Sequencer.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyleHints>
#include <QThread>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/GfxTimer.h"
#include "kavro/gfx/GfxTimerEvent.h"
#include "kavro/gfx/GfxTimerListener.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/ListenerList.h"
#include "kavro/gfx/MouseCursor.h"
#include "kavro/gfx/MouseCursorEvent.h"
#include "kavro/gfx/MouseCursorListener.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/OpenGLSurface.h"
#include "kavro/gfx/RedrawListener.h"
#include "kavro/gfx/Saturating.h"
#include "kavro/gfx/TracingPainter.h"
#include "kavro/gfx/mutators/Mutator.h"
#include "kavro/util/Clock.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/RenderTrace.h"

namespace kavro::gfx {

class Animation::WalkMarkAccess {
  public:
    static uint64_t get(const Animation& element) { return element.walkMark; }
    static void set(Animation& element, uint64_t mark) { element.walkMark = mark; }
};

using kavro::util::Clock;
using kavro::util::Debugger;
using kavro::util::RenderTrace;

namespace {

constexpr int64_t RING_LIMIT = int64_t{1} << 26;

// Appends every element of the ring that starts at first, in ring order (at most RING_LIMIT, for a ring
// whose links were damaged through the unchecked link setters).
void appendRing(Animation* first, std::vector<Animation*>& elements) {
    Animation* e = first;
    int64_t count = 0;
    do {
        elements.push_back(e);
        e = e->nextSibling();
    } while (e != first && ++count < RING_LIMIT);
}

// One level of a walk: the children of holder (for the root's level: the root and its siblings in the ring
// of holder, or the root alone with holder null), listed up to end, next the one to visit next.
struct WalkLevel {
    size_t next;
    size_t end;
    Animation* holder;
    int64_t baseX;  // sums of the positions of holder and its ancestors
    int64_t baseY;
    int32_t depth;
};

// Marks of the walks: each walk has its own, never 0, in the bits above its progress bits.
std::atomic<uint64_t> lastWalkMark{0};
// Walks under way on this thread: a visitor may start another walk (toString, a hit test, another engine's
// frame).
thread_local int walksUnderWay = 0;

// What a walk has done with an element, as the low bits of the element's mark.
enum WalkProgress : uint64_t {
    ENTERED = 1,  // a visit entered it: meeting it again, the walk only places its children
    STEPPED = 2,  // the frame's walk has run its mutators
};
constexpr int PROGRESS_BITS = 2;
constexpr uint64_t PROGRESS_MASK = (uint64_t{1} << PROGRESS_BITS) - 1;

// What a walk has done with each element, as its mark on the elements. A walk started inside another one on
// the same thread puts back the marks it replaced when it ends, so that the outer walk still knows what it
// has done.
class WalkMarks {
  public:
    WalkMarks() : mark(++lastWalkMark << PROGRESS_BITS), nested(walksUnderWay++ > 0) {}
    ~WalkMarks() {
        for (const auto& [element, before] : replaced) Animation::WalkMarkAccess::set(*element, before);
        --walksUnderWay;
    }
    WalkMarks(const WalkMarks&) = delete;
    WalkMarks& operator=(const WalkMarks&) = delete;
    // The progress bits of this walk on the element (0: nothing done yet).
    uint64_t progress(const Animation& element) const {
        const uint64_t value = Animation::WalkMarkAccess::get(element);
        return (value & ~PROGRESS_MASK) == mark ? value & PROGRESS_MASK : 0;
    }
    void note(Animation& element, uint64_t bits) {
        const uint64_t value = Animation::WalkMarkAccess::get(element);
        if ((value & ~PROGRESS_MASK) == mark) {
            Animation::WalkMarkAccess::set(element, value | bits);
            return;
        }
        if (nested) [[unlikely]]
            replaced.emplace_back(&element, value);
        Animation::WalkMarkAccess::set(element, mark | bits);
    }

  private:
    const uint64_t mark;
    const bool nested;
    std::vector<std::pair<Animation*, uint64_t>> replaced;
};

// One element as a walk meets it, with the sums of the positions of its ancestors and its depth.
struct WalkStep {
    Animation* element;
    const std::vector<WalkLevel>& levels;
    const Animation::RemovalHold& hold;
    WalkMarks& marks;
    int64_t baseX;
    int64_t baseY;
    int32_t depth;
    // A visit entered the element before in this walk, at another place, and it has moved here since: the
    // visitor only prepares its children (the walk has children of it left to reach), it does not visit it
    // again.
    bool entered() const { return has(ENTERED); }
    bool has(uint64_t bits) const { return (marks.progress(*element) & bits) == bits; }
    void note(uint64_t bits) const { marks.note(*element, bits); }
    // Whether the element and the elements whose children the walk is in are all still where the walk
    // found them (a visitor may have taken one of them out of the tree).
    bool inTree() const {
        if (hold.noneRemoved()) return true;
        if (element->ringOwner() != levels.back().holder) return false;
        for (size_t i = levels.size() - 1; i > 0; --i) {
            if (levels[i].holder->ringOwner() != levels[i - 1].holder) return false;
        }
        return true;
    }
};

// Pre-order walk over the root's ring and all descendants without recursion: an element, its children in
// ring order, then its next sibling. The root's ring is walked only while the root really is a child of
// its parent, otherwise the root alone (a removed root's sibling links are stale). visit(step) returns
// whether it entered the element; descend(e) decides (after the visit) whether e's children are walked;
// leave(e) is called after the subtree of every entered element.
//
// Each level is listed as the walk enters it. A visitor may take any element out of the tree, the visited
// one included, and drop it: the walk holds the root and the element holding the root's ring, and every
// element taken out of a ring meanwhile is kept alive until the walk ends (Animation::RemovalHold), so
// nothing the walk lists is freed under it. An element that is no longer in the tree when the walk comes to
// it is skipped, one that leaves it during its own visit is not descended into. An element added meanwhile
// to a ring the walk has not entered yet is walked there; one added to a level already listed waits for
// the next walk.
//
// Each element is entered at most once per walk (the walk marks it when a visit enters it). An element moved
// to a ring not entered yet comes up again there. Entered before, it is not visited again, but the walk
// enters it (visit with step.entered()) so that its children not reached yet are walked at their new place,
// in this walk. Not entered before (its visit left it, or it moved before the walk got to it), it is
// visited there as if met for the first time; the visitor keeps what it must do once per walk apart
// (step.note). A subtree that leaves a ring while the walk is in it is walked no further at its old place.
// Elements move only in what visits call, and each element's visit enters it once, so every walk ends.
template <class Visit, class Descend, class Leave>
void walkTree(std::shared_ptr<Animation> root, Visit&& visit, Descend&& descend, Leave&& leave) {
    if (!root) return;
    const Animation::RemovalHold hold;
    std::shared_ptr<Animation> rootHolder;
    WalkMarks marks;                 // put back while everything it marked is still held
    std::vector<Animation*> listed;  // the levels entered so far, one after the other
    std::vector<WalkLevel> levels;
    listed.reserve(256);  // one allocation for most trees
    levels.reserve(16);
    if (Animation* holder = root->ringOwner()) {
        rootHolder = holder->shared_from_this();
        appendRing(root.get(), listed);
    } else {
        listed.push_back(root.get());
    }
    const int64_t rootBaseX = static_cast<int64_t>(root->getAbsoluteX()) - root->getX();
    const int64_t rootBaseY = static_cast<int64_t>(root->getAbsoluteY()) - root->getY();
    levels.push_back({0, listed.size(), rootHolder.get(), rootBaseX, rootBaseY, 0});
    while (!levels.empty()) {
        WalkLevel& level = levels.back();
        if (level.next == level.end) {
            Animation* owner = levels.size() > 1 ? level.holder : nullptr;
            levels.pop_back();
            if (owner) leave(owner);
            continue;
        }
        Animation* e = listed[level.next++];
        const WalkStep step{e, levels, hold, marks, level.baseX, level.baseY, level.depth};
        if (!step.inTree()) [[unlikely]]
            continue;  // not here any more
        const bool entered = step.entered();
        if (entered && !e->firstChild()) [[unlikely]]
            continue;  // nothing of it left to walk
        if (!visit(step)) continue;
        if (!entered) marks.note(*e, ENTERED);
        Animation* first = e->firstChild();
        if (first && step.inTree() && descend(e)) {
            const size_t begin = listed.size();
            appendRing(first, listed);
            levels.push_back(
                {begin, listed.size(), e, step.baseX + e->getX(), step.baseY + e->getY(), step.depth + 1});
        } else {
            leave(e);
        }
    }
}

void noLeave(Animation*) {}

FocusEvent focusEvent(int32_t id, Sequencer* source) {
    return FocusEvent(id, source, false, nullptr);
}

}  // namespace

QCursor Sequencer::CURSOR() {
    return QCursor(Qt::BlankCursor);
}

Sequencer::Sequencer(int32_t width, int32_t height) : Sequencer(width, height, nullptr) {}

Sequencer::Sequencer(int32_t width, int32_t height, QWidget* window)
    : QWidget(window),
      window_(window),
      redrawEvent(RedrawEvent::SCREEN_DRAWN, this),
      preferredWidth(width),
      preferredHeight(height),
      canvasWidth(width),
      canvasHeight(height) {
    startTime = updateTime = Clock::currentTimeMillis();
    resize(std::max(width, 0), std::max(height, 0));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, Qt::black);
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
    // The frame loop paints every pixel of the canvas; the toolkit need not clear or repaint it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    Sequencer* none = nullptr;
    Animation::gfx.compare_exchange_strong(none, this);
    mouseTickDelay = DEFAULT_MOUSE_TICK_DELAY;
    none = nullptr;
    ImageManager::gfx.compare_exchange_strong(none, this);
    if (Debugger::getRenderSettings().opengl) glSurface = OpenGLSurface::create(this);
}

Sequencer::~Sequencer() {
    closing = true;  // no loop starts or runs on from here
    setRunning(false);
    std::thread loop;
    {
        std::lock_guard guard(threadMutex);
        restartRequested = false;
        loop = std::move(loopThread);
    }
    if (loop.joinable()) {
        if (loop.get_id() == std::this_thread::get_id()) {
            loop.detach();
        } else {
            loop.join();
        }
    }
    Sequencer* self = this;
    Animation::gfx.compare_exchange_strong(self, nullptr);
    self = this;
    ImageManager::gfx.compare_exchange_strong(self, nullptr);
}

// ---- Frame loop ----

void Sequencer::run() {
    {
        std::lock_guard guard(engineLock);
        startTime = updateTime = Clock::currentTimeMillis();
    }
    if (closing) return;
    {
        // Under the thread lock, so start() sees the flag and the begun run together.
        std::lock_guard guard(threadMutex);
        running = true;
        runBegun = true;
    }
    while (running && !closing) {
        try {
            letWaitingInputIn();  // what came during the redraw listeners goes before the drawing
            frameWork(std::nullopt);
        } catch (const std::exception& failure) {
            failed("Sequencer.run()", &failure);
            break;
        } catch (...) {
            failed("Sequencer.run()", nullptr);
            break;
        }
        pause();
        try {
            frameEnd();
        } catch (const std::exception& failure) {
            failed("Sequencer.run()", &failure);
            break;
        } catch (...) {
            failed("Sequencer.run()", nullptr);
            break;
        }
    }
    RenderTrace::write();
}

void Sequencer::start() {
    std::lock_guard guard(threadMutex);
    if (closing) return;
    if (loopActive) {
        // A loop told to stop may still be finishing its frame: it goes on with a new run instead of ending.
        // A run that has not begun yet sets the flag itself; a second start then has nothing to do.
        if (runBegun && !running) restartRequested = true;
        return;
    }
    if (loopThread.joinable()) loopThread.join();  // a loop that has ended
    loopActive = true;
    runBegun = false;
    loopThread = std::thread([this] {
        for (;;) {
            run();
            std::lock_guard ending(threadMutex);
            if (!restartRequested || closing) {
                loopActive = false;
                if (loopEndHook) loopEndHook();
                return;
            }
            restartRequested = false;
            runBegun = false;
        }
    });
}

void Sequencer::setLoopEndHook(std::function<void()> hook) {
    std::lock_guard guard(threadMutex);
    loopEndHook = std::move(hook);
}

bool Sequencer::frame(int64_t now) {
    try {
        frameWork(now);
        frameEnd();
        return true;
    } catch (const std::exception& failure) {
        failed("Sequencer.frame()", &failure);
    } catch (...) {
        failed("Sequencer.frame()", nullptr);
    }
    return false;
}

void Sequencer::failed(const char* what, const std::exception* failure) {
    if (failure) {
        Debugger::printStackTrace(*failure, Debugger::DEBUG);
    } else {
        Debugger::println(std::string(what) + ": unknown failure", Debugger::DEBUG);
    }
    running = false;
}

void Sequencer::frameWork(std::optional<int64_t> givenNow) {
    std::lock_guard guard(engineLock);
    // Move to top. An element the application took out of its parent meanwhile stays out.
    std::vector<std::shared_ptr<Animation>> queue;
    queue.swap(transforms);
    for (const auto& element : queue) {
        auto parent = element->getParent();
        if (parent && parent->hasChild(element.get())) {
            parent->removeChild(element);
            parent->addChild(element);
        }
    }
    const int64_t now = givenNow ? *givenNow : Clock::currentTimeMillis();
    updateTime = now;
    fireTimers(now);
    tickHeldButtons(now);
    draw(now);
}

void Sequencer::frameEnd() {
    std::lock_guard guard(engineLock);
    processRedrawEvent(redrawEvent);
}

void Sequencer::pause() {
    const int32_t ms = sleepTime.load();
    if (ms > 0) {
        std::unique_lock lock(pauseMutex);
        pauseWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running.load(); });
    }
    if (!letWaitingInputIn() && ms <= 0) std::this_thread::yield();
}

// Input dispatches that asked for the lock while the loop held it get it before the loop takes it again:
// otherwise the loop, taking it again at once, could keep a waiting dispatch out for many frames (the lock
// is not fair).
bool Sequencer::letWaitingInputIn() {
    const uint64_t arrived = inputArrivals.load();
    std::unique_lock lock(pauseMutex);
    if (inputEntries >= arrived) return false;
    pauseWake.wait(lock, [&] { return inputEntries >= arrived || !running.load(); });
    return true;
}

Sequencer::InputLock::InputLock(Sequencer& engine) : engine(engine) {
    engine.inputArrivals.fetch_add(1);
    try {
        engine.engineLock.lock();
    } catch (...) {
        engine.inputAdmitted();
        throw;
    }
    engine.inputAdmitted();
}

Sequencer::InputLock::~InputLock() {
    engine.engineLock.unlock();
}

int64_t Sequencer::getWaitingInputCount() {
    std::lock_guard guard(pauseMutex);
    return static_cast<int64_t>(inputArrivals.load() - inputEntries);
}

void Sequencer::inputAdmitted() {
    {
        std::lock_guard guard(pauseMutex);
        ++inputEntries;
    }
    pauseWake.notify_all();
}

void Sequencer::fireTimers(int64_t now) {
    for (int64_t i = static_cast<int64_t>(gfxTimers.size()) - 1; i >= 0; --i) {
        if (i >= static_cast<int64_t>(gfxTimers.size())) continue;  // listeners removed timers meanwhile
        const std::shared_ptr<GfxTimer> timer = gfxTimers[static_cast<size_t>(i)];
        try {
            GfxTimerListener* listener = timer->getListener();
            if (!listener) continue;
            const int64_t interval = timer->getInterval();
            const int64_t due = saturatingAdd(timer->getStartTime(), interval);
            if (now < due) continue;
            if (timer->removeOnTick()) {
                removeGfxTimer(timer);
                continue;
            }
            listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_TICKED, timer.get()));
            if (interval <= 0) {
                timer->setStartTime(now);
                continue;
            }
            const int64_t missed = saturatingSub(now, due);
            for (int64_t n = missed / interval; n > 0; --n) {
                listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_TICKED, timer.get()));
            }
            timer->setStartTime(now - missed % interval);
        } catch (...) {
            // A failing timer or listener does not disturb the frame.
        }
    }
}

void Sequencer::tickHeldButtons(int64_t now) {
    if (!mouseOverElement || now <= mouseUpdateTime + mouseTickDelay) return;
    const std::shared_ptr<Animation> target = mouseOverElement;
    const struct {
        bool held;
        int32_t mask;
        int32_t button;
    } buttons[] = {{leftPressed, InputEvent::BUTTON1_DOWN_MASK, MouseEvent::BUTTON1},
                   {middlePressed, InputEvent::BUTTON2_DOWN_MASK, MouseEvent::BUTTON2},
                   {rightPressed, InputEvent::BUTTON3_DOWN_MASK, MouseEvent::BUTTON3}};
    for (const auto& b : buttons) {
        if (!b.held) continue;
        MouseEvent tick(MOUSE_TICKED, this, now, b.mask, mousePressX, mousePressY, 1, false, b.button);
        tick.translatePoint(-static_cast<int64_t>(target->getAbsoluteX()),
                            -static_cast<int64_t>(target->getAbsoluteY()));
        target->processMouseEvent(tick);
    }
    mouseUpdateTime = now;
}

void Sequencer::draw(int64_t now) {
    const int32_t width = std::max(canvasWidth.load(), 1);
    const int32_t height = std::max(canvasHeight.load(), 1);
    std::optional<OpenGLSurface::Frame> glFrame;
    if (glSurface) glFrame.emplace(*glSurface, width, height);
    QPaintDevice* const glTarget = glFrame ? glFrame->getDevice() : nullptr;
    if (!glTarget && (backBuffer.width() != width || backBuffer.height() != height)) {
        backBuffer = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
        backBuffer.fill(Qt::black);
    }
    // The two buffers take turns (present swaps them). A frame that does not cover every pixel with an
    // opaque fill draws over the frame last shown, as one persistent buffer would.
    if (!glTarget && (!fillColor || fillColor->alpha() < 255)) keepShownFrame();
    {
        TracingPainter context(glTarget ? glTarget : &backBuffer);
        int saved = 0;
        if (fillColor) context.fillRect(0, 0, width, height, *fillColor);
        const std::shared_ptr<Animation> shown = root;  // setRoot during the walk must not free it
        // The root's ring and its descendants; each visible element gets its own context (saved state) for
        // itself and its subtree, also when it has no size, so its children are placed below it. The
        // mutators of an element run once per frame, where the walk first meets it visible. An element that
        // they (or their listeners) take out of the tree or out of the engine is not drawn there; met again
        // at a new place, it is drawn there without running them again. One drawn already that comes up
        // again at a new place gets its context there for its children, and nothing else.
        auto visit = [&](const WalkStep& step) {
            Animation* e = step.element;
            if (!e->isVisible()) return false;
            if (!step.has(STEPPED)) {
                step.note(STEPPED);
                const auto& list = e->mutatorsList();
                for (size_t i = 0; i < list.size(); ++i) {
                    mutators::Mutator* mutator = list[i];
                    if (mutator->isRunning()) mutator->update(now);
                }
                if (!step.inTree()) return false;
            }
            if (root != shown) return false;
            context.save();
            ++saved;
            ImageManager::setMaxGraphicsQuality(&context);
            context.setCompositionMode(QPainter::CompositionMode_SourceOver);
            context.setOpacity(e->getAbsoluteOpacity());
            const double px = e->getPivotX() * e->getWidth();
            const double py = e->getPivotY() * e->getHeight();
            context.translate(px + e->getX(), py + e->getY());
            context.rotate(e->getAngle());
            context.scale(e->getScaleX(), e->getScaleY());
            context.translate(-px, -py);
            if (!step.entered() && e->getWidth() > 0 && e->getHeight() > 0) e->update(context, this);
            return true;
        };
        auto descend = [](Animation* e) { return e->isVisible(); };
        auto leave = [&context, &saved](Animation*) {
            context.restore();
            --saved;
        };
        try {
            walkTree(shown, visit, descend, leave);
        } catch (...) {
            while (saved-- > 0) context.restore();  // end the painter in its base state
            throw;
        }
        ++framesDrawn;
        if (fpsShown) {
            const int64_t elapsed = now - startTime;
            const int64_t fps =
                elapsed > 0 ? static_cast<int64_t>(static_cast<double>(framesDrawn) / (elapsed / 1000.0)) : 0;
            context.setOpacity(1.0);
            context.setFont(QFont());
            context.setPen(Qt::white);
            context.drawText(QPoint(20, 30), QString("FPS: %1").arg(fps));
        }
        if (mouseCursor) mouseCursor->update(context, this);
    }
    if (glTarget) {
        glFrame->present();
    } else {
        present();
    }
}

void Sequencer::keepShownFrame() {
    QImage shown;
    {
        std::lock_guard guard(presentMutex);
        shown = frontBuffer;
    }
    if (shown.size() != backBuffer.size() || shown.format() != backBuffer.format()) return;
    std::memcpy(backBuffer.bits(), shown.constBits(), static_cast<size_t>(shown.sizeInBytes()));
}

void Sequencer::present() {
    {
        // No copy: the frame just drawn becomes the front buffer and the older one is drawn over next. A
        // paint still holding the older one makes the next painter copy it first (implicit sharing).
        std::lock_guard guard(presentMutex);
        frontBuffer.swap(backBuffer);
    }
    if (!presentPending.exchange(true)) {
        // Queued to the GUI thread; dropped by Qt when the widget is gone. Never waited for.
        QMetaObject::invokeMethod(
            this,
            [this] {
                presentPending = false;
                QWidget::update();
            },
            Qt::QueuedConnection);
    }
}

QImage Sequencer::getScreenImage() const {
    if (glSurface && glSurface->isActive()) return glSurface->getScreenImage();
    std::lock_guard guard(presentMutex);
    return frontBuffer.copy();
}

// ---- Settings ----

std::shared_ptr<Animation> Sequencer::getRoot() {
    std::lock_guard guard(engineLock);
    return root;
}

std::optional<QColor> Sequencer::getFillColor() {
    std::lock_guard guard(engineLock);
    return fillColor;
}

std::shared_ptr<MouseCursor> Sequencer::getMouseCursor() {
    std::lock_guard guard(engineLock);
    return mouseCursor;
}

std::shared_ptr<MouseCursor> Sequencer::getDefaultCursor() {
    std::lock_guard guard(engineLock);
    return defaultCursor;
}

bool Sequencer::isFpsShown() {
    std::lock_guard guard(engineLock);
    return fpsShown;
}

std::shared_ptr<Animation> Sequencer::getMouseOver() {
    std::lock_guard guard(engineLock);
    return mouseOverElement;
}

std::shared_ptr<Animation> Sequencer::getFocusOwner() {
    std::lock_guard guard(engineLock);
    return focusOwner;
}

int32_t Sequencer::getMouseTickDelay() {
    std::lock_guard guard(engineLock);
    return mouseTickDelay;
}

void Sequencer::setRoot(std::shared_ptr<Animation> element) {
    std::lock_guard guard(engineLock);
    root = std::move(element);
}

void Sequencer::setFillColor(std::optional<QColor> color) {
    std::lock_guard guard(engineLock);
    fillColor = color;
}

void Sequencer::setRunning(bool flag) {
    {
        std::lock_guard guard(pauseMutex);
        running = flag;
    }
    pauseWake.notify_all();
}

void Sequencer::setSleepTime(int32_t ms) {
    std::lock_guard guard(engineLock);
    sleepTime = ms;
    startTime = updateTime = Clock::currentTimeMillis();
    framesDrawn = 0;
}

void Sequencer::setFpsShown(bool flag) {
    std::lock_guard guard(engineLock);
    fpsShown = flag;
}

void Sequencer::setMouseTickDelay(int32_t ms) {
    std::lock_guard guard(engineLock);
    mouseTickDelay = std::max(ms, MINIMUM_MOUSE_TICK_DELAY);
}

void Sequencer::moveTopMost(const std::shared_ptr<Animation>& element) {
    std::lock_guard guard(engineLock);
    if (element && element->getParent()) transforms.push_back(element);
}

std::string Sequencer::toString() {
    std::lock_guard guard(engineLock);
    std::string text = "Sequencer list:\n";
    walkTree(
        root,
        [&text](const WalkStep& step) {
            if (step.entered()) return true;
            text.append(2 * (static_cast<size_t>(step.depth) + 1), ' ');
            text += step.element->toString();
            text += "\n";
            return true;
        },
        [](Animation*) { return true; }, noLeave);
    return text;
}

// ---- Timers and listeners ----

int32_t Sequencer::getGfxTimerCount() {
    std::lock_guard guard(engineLock);
    return static_cast<int32_t>(gfxTimers.size());
}

std::shared_ptr<GfxTimer> Sequencer::getGfxTimer(int32_t index) {
    std::lock_guard guard(engineLock);
    if (index < 0 || index >= static_cast<int32_t>(gfxTimers.size())) return nullptr;
    return gfxTimers[static_cast<size_t>(index)];
}

void Sequencer::addGfxTimer(const std::shared_ptr<GfxTimer>& timer) {
    std::lock_guard guard(engineLock);
    if (!timer || std::find(gfxTimers.begin(), gfxTimers.end(), timer) != gfxTimers.end()) return;
    timer->setStartTime(Clock::currentTimeMillis());
    gfxTimers.push_back(timer);
    if (GfxTimerListener* listener = timer->getListener()) {
        listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_STARTED, timer.get()));
    }
}

void Sequencer::removeGfxTimer(const std::shared_ptr<GfxTimer>& timer) {
    std::lock_guard guard(engineLock);
    if (!timer) return;
    auto it = std::find(gfxTimers.begin(), gfxTimers.end(), timer);
    if (it == gfxTimers.end()) return;
    const std::shared_ptr<GfxTimer> keep = timer;
    gfxTimers.erase(it);
    if (GfxTimerListener* listener = keep->getListener()) {
        listener->handleGfxTimerEvent(GfxTimerEvent(GfxTimerEvent::TIMER_STOPPED, keep.get()));
    }
}

void Sequencer::addRedrawListener(RedrawListener* listener) {
    std::lock_guard guard(engineLock);
    if (listener &&
        std::find(redrawListeners.begin(), redrawListeners.end(), listener) == redrawListeners.end()) {
        redrawListeners.push_back(listener);
    }
}

void Sequencer::removeRedrawListener(RedrawListener* listener) {
    std::lock_guard guard(engineLock);
    if (listener) std::erase(redrawListeners, listener);
}

void Sequencer::processRedrawEvent(const RedrawEvent& event) {
    std::lock_guard guard(engineLock);
    forEachListed(redrawListeners, [&](RedrawListener* listener) { listener->handleRedrawEvent(event); });
}

void Sequencer::addMouseCursorListener(MouseCursorListener* listener) {
    std::lock_guard guard(engineLock);
    if (listener && std::find(mouseCursorListeners.begin(), mouseCursorListeners.end(), listener) ==
                        mouseCursorListeners.end()) {
        mouseCursorListeners.push_back(listener);
    }
}

void Sequencer::removeMouseCursorListener(MouseCursorListener* listener) {
    std::lock_guard guard(engineLock);
    if (listener) std::erase(mouseCursorListeners, listener);
}

void Sequencer::processMouseCursorEvent(const MouseCursorEvent& event) {
    std::lock_guard guard(engineLock);
    forEachListed(mouseCursorListeners,
                  [&](MouseCursorListener* listener) { listener->handleMouseCursorEvent(event); });
}

// ---- Focus and cursors ----

void Sequencer::setMouseCursor(std::shared_ptr<MouseCursor> cursor) {
    std::lock_guard guard(engineLock);
    const std::shared_ptr<MouseCursor> previous = mouseCursor;
    if (cursor) {
        if (mouseCursor && mouseCursor != cursor)
            cursor->setLocation(mouseCursor->getX(), mouseCursor->getY());
        mouseCursor = cursor;
    } else {
        if (mouseCursor && defaultCursor && mouseCursor != defaultCursor) {
            defaultCursor->setLocation(mouseCursor->getX(), mouseCursor->getY());
        }
        mouseCursor = defaultCursor;
    }
    if (mouseCursor != previous) {
        processMouseCursorEvent(MouseCursorEvent(MouseCursorEvent::CURSOR_CHANGED, previous, mouseCursor));
    }
}

void Sequencer::setDefaultCursor(std::shared_ptr<MouseCursor> cursor) {
    {
        std::lock_guard guard(engineLock);
        defaultCursor = std::move(cursor);
    }
    if (QThread::currentThread() == thread()) {
        applyPlatformCursor();
    } else {
        QMetaObject::invokeMethod(
            this, [this] { applyPlatformCursor(); }, Qt::QueuedConnection);
    }
}

void Sequencer::applyPlatformCursor() {
    bool blank;
    {
        std::lock_guard guard(engineLock);
        blank = defaultCursor != nullptr;
    }
    if (blank) {
        setCursor(CURSOR());
    } else {
        unsetCursor();
    }
}

void Sequencer::requestFocus(std::shared_ptr<Animation> element) {
    std::lock_guard guard(engineLock);
    if (focusOwner) {
        const std::shared_ptr<Animation> old = focusOwner;
        FocusEvent lost = focusEvent(FocusEvent::FOCUS_LOST, this);
        old->processFocusEvent(lost);
    }
    if (element) {
        FocusEvent gained = focusEvent(FocusEvent::FOCUS_GAINED, this);
        element->processFocusEvent(gained);
    }
    if (focusForward) {
        if (element) {
            FocusEvent lost = focusEvent(FocusEvent::FOCUS_LOST, this);
            element->processFocusEvent(lost);
        }
        focusOwner = std::move(focusForward);
        focusForward = nullptr;
    } else {
        focusOwner = std::move(element);
    }
}

void Sequencer::forwardFocusTo(std::shared_ptr<Animation> element) {
    std::lock_guard guard(engineLock);
    focusForward = std::move(element);
}

void Sequencer::focusGained(FocusEvent&) {
    InputLock guard(*this);
    if (const std::shared_ptr<Animation> owner = focusOwner) {
        FocusEvent gained = focusEvent(FocusEvent::FOCUS_GAINED, this);
        owner->processFocusEvent(gained);
    }
}

void Sequencer::focusLost(FocusEvent&) {
    InputLock guard(*this);
    if (const std::shared_ptr<Animation> owner = focusOwner) {
        FocusEvent lost = focusEvent(FocusEvent::FOCUS_LOST, this);
        owner->processFocusEvent(lost);
    }
}

// ---- Input dispatch ----

void Sequencer::keyPressed(KeyEvent& event) {
    InputLock guard(*this);
    if (const std::shared_ptr<Animation> owner = focusOwner) owner->processKeyEvent(event);
}

void Sequencer::keyReleased(KeyEvent& event) {
    keyPressed(event);
}

void Sequencer::keyTyped(KeyEvent& event) {
    keyPressed(event);
}

std::shared_ptr<Animation> Sequencer::mouseOver(const MouseEvent& event) {
    std::lock_guard guard(engineLock);
    std::shared_ptr<Animation> found;
    const int64_t px = event.getX();
    const int64_t py = event.getY();
    walkTree(
        root,
        [&](const WalkStep& step) {
            Animation& e = *step.element;
            if (!e.isVisible()) return false;
            if (step.entered()) return true;
            const int64_t ax = step.baseX + e.getX();
            const int64_t ay = step.baseY + e.getY();
            if ((e.isFocusable() || e.isClickable()) && ax <= px && px <= ax + e.getWidth() && ay <= py &&
                py <= ay + e.getHeight()) {
                found = e.shared_from_this();
            }
            return true;
        },
        [](Animation*) { return true; }, noLeave);
    return found;
}

void Sequencer::deliver(const std::shared_ptr<Animation>& element, MouseEvent& event) {
    event.translatePoint(-static_cast<int64_t>(element->getAbsoluteX()),
                         -static_cast<int64_t>(element->getAbsoluteY()));
    element->processMouseEvent(event);
}

void Sequencer::mouseClicked(MouseEvent& event) {
    InputLock guard(*this);
    const std::shared_ptr<Animation> hit = mouseOver(event);
    mouseOverElement = hit;
    if (hit) deliver(hit, event);
}

void Sequencer::mouseEntered(MouseEvent& event) {
    mouseClicked(event);
}

void Sequencer::mouseWheelMoved(MouseEvent& event) {
    mouseClicked(event);
}

void Sequencer::mouseExited(MouseEvent& event) {
    InputLock guard(*this);
    setMouseCursor(nullptr);
    mouseClicked(event);
}

void Sequencer::mousePressed(MouseEvent& event) {
    InputLock guard(*this);
    switch (event.getButton()) {
        case MouseEvent::BUTTON1:
            leftPressed = true;
            if (!middlePressed && !rightPressed) mouseUpdateTime = Clock::currentTimeMillis();
            break;
        case MouseEvent::BUTTON2:
            middlePressed = true;
            if (!leftPressed && !rightPressed) mouseUpdateTime = Clock::currentTimeMillis();
            break;
        case MouseEvent::BUTTON3:
            rightPressed = true;
            if (!leftPressed && !middlePressed) mouseUpdateTime = Clock::currentTimeMillis();
            break;
        default:
            break;
    }
    mousePressX = event.getX();
    mousePressY = event.getY();
    const std::shared_ptr<Animation> hit = mouseOver(event);
    mouseOverElement = hit;
    if (!hit) return;
    deliver(hit, event);
    if (hit != focusOwner && hit->isFocusable()) {
        if (const std::shared_ptr<Animation> old = focusOwner) {
            FocusEvent lost = focusEvent(FocusEvent::FOCUS_LOST, this);
            old->processFocusEvent(lost);
        }
        FocusEvent gained = focusEvent(FocusEvent::FOCUS_GAINED, this);
        hit->processFocusEvent(gained);
        if (focusForward) {
            FocusEvent lost = focusEvent(FocusEvent::FOCUS_LOST, this);
            hit->processFocusEvent(lost);
            focusOwner = std::move(focusForward);
            focusForward = nullptr;
        } else {
            focusOwner = hit;
        }
    }
}

void Sequencer::mouseReleased(MouseEvent& event) {
    InputLock guard(*this);
    switch (event.getButton()) {
        case MouseEvent::BUTTON1:
            leftPressed = false;
            break;
        case MouseEvent::BUTTON2:
            middlePressed = false;
            break;
        case MouseEvent::BUTTON3:
            rightPressed = false;
            break;
        default:
            break;
    }
    const std::shared_ptr<Animation> hit = mouseOver(event);
    if (hit) {
        deliver(hit, event);
    } else if (const std::shared_ptr<Animation> owner = focusOwner) {
        deliver(owner, event);
    }
}

void Sequencer::mouseMoved(MouseEvent& event) {
    pointerMoved(event, false);
}

void Sequencer::mouseDragged(MouseEvent& event) {
    pointerMoved(event, true);
}

void Sequencer::pointerMoved(MouseEvent& event, bool dragged) {
    InputLock guard(*this);
    if (dragged) {
        mousePressX = event.getX();
        mousePressY = event.getY();
    }
    const std::shared_ptr<Animation> hit = mouseOver(event);
    std::shared_ptr<MouseCursor> offered = hit ? hit->getCursor() : nullptr;
    mouseCursor = offered ? offered : defaultCursor;
    if (mouseCursor) mouseCursor->setLocation(event.getX(), event.getY());
    if (hit) {
        deliver(hit, event);
    } else if (dragged && focusOwner) {
        const std::shared_ptr<Animation> owner = focusOwner;
        deliver(owner, event);
    }
    if (hit != mouseOverElement) {
        const std::shared_ptr<Animation> old = mouseOverElement;
        if (hit) {
            MouseEvent entered(MouseEvent::MOUSE_ENTERED, event.getSource(), event.getWhen(),
                               event.getModifiers(), event.getX(), event.getY(), event.getClickCount(),
                               event.isPopupTrigger(), MouseEvent::NOBUTTON);
            hit->processMouseEvent(entered);
        }
        if (old) {
            MouseEvent exited(MouseEvent::MOUSE_EXITED, event.getSource(), event.getWhen(),
                              event.getModifiers(), event.getX(), event.getY(), event.getClickCount(),
                              event.isPopupTrigger(), MouseEvent::NOBUTTON);
            old->processMouseEvent(exited);
        }
    }
    mouseOverElement = hit;
}

// ---- Toolkit adapter (GUI thread) ----

int32_t Sequencer::translateKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return KeyEvent::VK_A + (qtKey - Qt::Key_A);
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        return (keypad ? KeyEvent::VK_NUMPAD0 : KeyEvent::VK_0) + (qtKey - Qt::Key_0);
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return KeyEvent::VK_F1 + (qtKey - Qt::Key_F1);
    switch (qtKey) {
        case Qt::Key_Backspace:
            return KeyEvent::VK_BACK_SPACE;
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
            return KeyEvent::VK_TAB;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return KeyEvent::VK_ENTER;
        case Qt::Key_Shift:
            return KeyEvent::VK_SHIFT;
        case Qt::Key_Control:
            return KeyEvent::VK_CONTROL;
        case Qt::Key_Alt:
        case Qt::Key_AltGr:
            return KeyEvent::VK_ALT;
        case Qt::Key_Pause:
            return KeyEvent::VK_PAUSE;
        case Qt::Key_CapsLock:
            return KeyEvent::VK_CAPS_LOCK;
        case Qt::Key_Escape:
            return KeyEvent::VK_ESCAPE;
        case Qt::Key_Space:
            return KeyEvent::VK_SPACE;
        case Qt::Key_PageUp:
            return KeyEvent::VK_PAGE_UP;
        case Qt::Key_PageDown:
            return KeyEvent::VK_PAGE_DOWN;
        case Qt::Key_End:
            return KeyEvent::VK_END;
        case Qt::Key_Home:
            return KeyEvent::VK_HOME;
        case Qt::Key_Left:
            return keypad ? KeyEvent::VK_KP_LEFT : KeyEvent::VK_LEFT;
        case Qt::Key_Up:
            return keypad ? KeyEvent::VK_KP_UP : KeyEvent::VK_UP;
        case Qt::Key_Right:
            return keypad ? KeyEvent::VK_KP_RIGHT : KeyEvent::VK_RIGHT;
        case Qt::Key_Down:
            return keypad ? KeyEvent::VK_KP_DOWN : KeyEvent::VK_DOWN;
        case Qt::Key_Comma:
            return KeyEvent::VK_COMMA;
        case Qt::Key_Minus:
            return keypad ? KeyEvent::VK_SUBTRACT : KeyEvent::VK_MINUS;
        case Qt::Key_Period:
            return keypad ? KeyEvent::VK_DECIMAL : KeyEvent::VK_PERIOD;
        case Qt::Key_Slash:
            return keypad ? KeyEvent::VK_DIVIDE : KeyEvent::VK_SLASH;
        case Qt::Key_Asterisk:
            return keypad ? KeyEvent::VK_MULTIPLY : KeyEvent::VK_UNDEFINED;
        case Qt::Key_Plus:
            return keypad ? KeyEvent::VK_ADD : KeyEvent::VK_PLUS;
        case Qt::Key_Semicolon:
            return KeyEvent::VK_SEMICOLON;
        case Qt::Key_Equal:
            return KeyEvent::VK_EQUALS;
        case Qt::Key_BracketLeft:
            return KeyEvent::VK_OPEN_BRACKET;
        case Qt::Key_Backslash:
            return KeyEvent::VK_BACK_SLASH;
        case Qt::Key_BracketRight:
            return KeyEvent::VK_CLOSE_BRACKET;
        case Qt::Key_Delete:
            return KeyEvent::VK_DELETE;
        case Qt::Key_Insert:
            return KeyEvent::VK_INSERT;
        case Qt::Key_Meta:
            return KeyEvent::VK_META;
        default:
            // Every other key (among them the shifted punctuation whose toolkit codes would read as the
            // arrow and paging keys) has no code of its own; its character still travels in the event.
            return KeyEvent::VK_UNDEFINED;
    }
}

int32_t Sequencer::translateModifiers(Qt::KeyboardModifiers modifiers, Qt::MouseButtons buttons) {
    int32_t flags = 0;
    if (modifiers.testFlag(Qt::ShiftModifier)) flags |= InputEvent::SHIFT_DOWN_MASK;
    if (modifiers.testFlag(Qt::ControlModifier)) flags |= InputEvent::CTRL_DOWN_MASK;
    if (modifiers.testFlag(Qt::AltModifier)) flags |= InputEvent::ALT_DOWN_MASK;
    if (buttons.testFlag(Qt::LeftButton)) flags |= InputEvent::BUTTON1_DOWN_MASK;
    if (buttons.testFlag(Qt::MiddleButton)) flags |= InputEvent::BUTTON2_DOWN_MASK;
    if (buttons.testFlag(Qt::RightButton)) flags |= InputEvent::BUTTON3_DOWN_MASK;
    return flags;
}

namespace {

int32_t buttonNumber(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return MouseEvent::BUTTON1;
        case Qt::MiddleButton:
            return MouseEvent::BUTTON2;
        case Qt::RightButton:
            return MouseEvent::BUTTON3;
        default:
            return MouseEvent::NOBUTTON;
    }
}

// The character of a key as the elements expect it: Enter is a line feed, no text is CHAR_UNDEFINED.
QString keyText(const QKeyEvent* event) {
    QString text = event->text();
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return QString(QChar(u'\n'));
    return text;
}

}  // namespace

template <class Dispatch>
void Sequencer::dispatch(const char* what, Dispatch&& call) {
    try {
        InputLock guard(*this);
        call();
    } catch (const std::exception& failure) {
        // The failure ends this one dispatch; the toolkit goes on with the next event.
        Debugger::println(std::string(what) + ": " + failure.what(), Debugger::DEBUG);
    } catch (...) {
        Debugger::println(std::string(what) + ": unknown failure", Debugger::DEBUG);
    }
}

void Sequencer::keyPressEvent(QKeyEvent* event) {
    event->accept();
    const int64_t now = Clock::currentTimeMillis();
    Qt::KeyboardModifiers mods = event->modifiers();
    if (event->key() == Qt::Key_Backtab) mods |= Qt::ShiftModifier;
    const int32_t flags = translateModifiers(mods, Qt::NoButton);
    const int32_t code = translateKey(event->key(), mods);
    const QString text = keyText(event);
    const char16_t character = text.isEmpty() ? KeyEvent::CHAR_UNDEFINED : text.at(0).unicode();
    dispatch("Sequencer.keyPressed()", [&] {
        KeyEvent pressed(KeyEvent::KEY_PRESSED, this, now, flags, code, character);
        keyPressed(pressed);
    });
    for (QChar unit : text) {
        dispatch("Sequencer.keyTyped()", [&] {
            KeyEvent typed(KeyEvent::KEY_TYPED, this, now, flags, KeyEvent::VK_UNDEFINED, unit.unicode());
            keyTyped(typed);
        });
    }
}

void Sequencer::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    Qt::KeyboardModifiers mods = event->modifiers();
    if (event->key() == Qt::Key_Backtab) mods |= Qt::ShiftModifier;
    const QString text = keyText(event);
    const char16_t character = text.isEmpty() ? KeyEvent::CHAR_UNDEFINED : text.at(0).unicode();
    dispatch("Sequencer.keyReleased()", [&] {
        KeyEvent released(KeyEvent::KEY_RELEASED, this, Clock::currentTimeMillis(),
                          translateModifiers(mods, Qt::NoButton), translateKey(event->key(), mods),
                          character);
        keyReleased(released);
    });
}

void Sequencer::mousePressEvent(QMouseEvent* event) {
    event->accept();
    const QPoint position = event->position().toPoint();
    const int64_t now = Clock::currentTimeMillis();
    const int32_t button = buttonNumber(event->button());
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const int distance = QGuiApplication::styleHints()->startDragDistance();
    if (button == pressButton && now - lastPressTime <= interval &&
        (position - pressPoint).manhattanLength() <= distance) {
        ++clickCount;
    } else {
        clickCount = 1;
    }
    pressButton = button;
    pressPoint = position;
    lastPressTime = now;
    lastPointer = position;
    dispatch("Sequencer.mousePressed()", [&] {
        MouseEvent pressed(MouseEvent::MOUSE_PRESSED, this, now,
                           translateModifiers(event->modifiers(), event->buttons()), position.x(),
                           position.y(), clickCount, button == MouseEvent::BUTTON3, button);
        mousePressed(pressed);
    });
}

void Sequencer::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressEvent(event);
}

void Sequencer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const QPoint position = event->position().toPoint();
    const int64_t now = Clock::currentTimeMillis();
    const int32_t button = buttonNumber(event->button());
    const int32_t flags = translateModifiers(event->modifiers(), event->buttons());
    lastPointer = position;
    dispatch("Sequencer.mouseReleased()", [&] {
        MouseEvent released(MouseEvent::MOUSE_RELEASED, this, now, flags, position.x(), position.y(),
                            clickCount, false, button);
        mouseReleased(released);
    });
    const int distance = QGuiApplication::styleHints()->startDragDistance();
    if (button == pressButton && (position - pressPoint).manhattanLength() <= distance) {
        dispatch("Sequencer.mouseClicked()", [&] {
            MouseEvent clicked(MouseEvent::MOUSE_CLICKED, this, now, flags, position.x(), position.y(),
                               clickCount, false, button);
            mouseClicked(clicked);
        });
    }
}

void Sequencer::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const QPoint position = event->position().toPoint();
    lastPointer = position;
    const bool dragged = event->buttons() != Qt::NoButton;
    dispatch(dragged ? "Sequencer.mouseDragged()" : "Sequencer.mouseMoved()", [&] {
        MouseEvent moved(dragged ? MouseEvent::MOUSE_DRAGGED : MouseEvent::MOUSE_MOVED, this,
                         Clock::currentTimeMillis(), translateModifiers(event->modifiers(), event->buttons()),
                         position.x(), position.y(), 0, false, MouseEvent::NOBUTTON);
        if (dragged) {
            mouseDragged(moved);
        } else {
            mouseMoved(moved);
        }
    });
}

void Sequencer::enterEvent(QEnterEvent* event) {
    const QPoint position = event->position().toPoint();
    lastPointer = position;
    dispatch("Sequencer.mouseEntered()", [&] {
        MouseEvent entered(
            MouseEvent::MOUSE_ENTERED, this, Clock::currentTimeMillis(),
            translateModifiers(QGuiApplication::keyboardModifiers(), QGuiApplication::mouseButtons()),
            position.x(), position.y(), 0, false, MouseEvent::NOBUTTON);
        mouseEntered(entered);
    });
}

void Sequencer::leaveEvent(QEvent*) {
    dispatch("Sequencer.mouseExited()", [&] {
        MouseEvent exited(
            MouseEvent::MOUSE_EXITED, this, Clock::currentTimeMillis(),
            translateModifiers(QGuiApplication::keyboardModifiers(), QGuiApplication::mouseButtons()),
            lastPointer.x(), lastPointer.y(), 0, false, MouseEvent::NOBUTTON);
        mouseExited(exited);
    });
}

void Sequencer::wheelEvent(QWheelEvent* event) {
    event->accept();
    const QPoint position = event->position().toPoint();
    lastPointer = position;
    // Notches of 120 eighths of a degree; a positive rotation turns towards the user.
    wheelRemainder += event->angleDelta().y();
    const int notches = wheelRemainder / 120;
    wheelRemainder -= notches * 120;
    if (notches == 0) return;
    dispatch("Sequencer.mouseWheelMoved()", [&] {
        MouseEvent wheel(MouseEvent::MOUSE_WHEEL, this, Clock::currentTimeMillis(),
                         translateModifiers(event->modifiers(), event->buttons()), position.x(), position.y(),
                         0, false, MouseEvent::NOBUTTON, -notches);
        mouseWheelMoved(wheel);
    });
}

void Sequencer::focusInEvent(QFocusEvent*) {
    dispatch("Sequencer.focusGained()", [&] {
        FocusEvent gained = focusEvent(FocusEvent::FOCUS_GAINED, this);
        focusGained(gained);
    });
}

void Sequencer::focusOutEvent(QFocusEvent*) {
    dispatch("Sequencer.focusLost()", [&] {
        FocusEvent lost = focusEvent(FocusEvent::FOCUS_LOST, this);
        focusLost(lost);
    });
}

void Sequencer::paintEvent(QPaintEvent*) {
    QImage image;
    {
        std::lock_guard guard(presentMutex);
        image = frontBuffer;
    }
    QPainter painter(this);
    if (image.isNull()) {
        painter.fillRect(rect(), Qt::black);
    } else {
        painter.drawImage(0, 0, image);
    }
}

void Sequencer::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    canvasWidth = width();
    canvasHeight = height();
}

}  // namespace kavro::gfx

// Animation: the abstract base of every element the graphics engine draws (widgets, sprites, layers,
// windows, particle effects).
//
// An element has a name, a rectangle relative to its parent, four flags (enabled, visible, focusable,
// clickable), a rotation, a scale, a pivot and an opacity, an ordered ring of children, the mutators that
// animate it, an optional engine-drawn cursor and two lists of listeners. The ring order is the drawing
// order: the first child is drawn first, the last child on top.
//
// Ownership: elements are shared objects and must be made with std::make_shared. A parent holds a reference
// to each of its children; removing a child drops that reference but does not destroy the child while
// others (the application, the engine's focus owner, ...) still hold it. The parent link is weak, so a
// removed child never keeps its former parent alive. Mutators, cursors aside, listeners are not owned:
// mutators register and unregister themselves, listeners must stay alive while registered. A listener
// removed while an event is being dispatched is not called for it afterwards, so it may be destroyed as
// soon as it is removed.
//
// Threads: Animation takes no lock of its own. The frame loop reads the tree and draws on its own thread,
// input reaches elements on the toolkit's event thread, and the application changes the tree from its
// threads; all of them hold the engine's lock (Sequencer::getEngineLock) while they do.
#pragma once

#include <QPainter>
#include <QPoint>
#include <QRect>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/gfx/Saturating.h"

namespace kavro::gfx {

namespace mutators {
class Mutator;
}

class AnimationEvent;
class AnimationListener;
class FocusEvent;
class InputListener;
class KeyEvent;
class MouseCursor;
class MouseEvent;
class Sequencer;

class Animation : public std::enable_shared_from_this<Animation> {
  public:
    // The engine: the first Sequencer constructed stores itself here when it is still empty and clears it
    // again when it is destroyed.
    static inline std::atomic<Sequencer*> gfx{nullptr};

    static inline const std::string FOCUS_TRAVERSE_ESCAPE = "FOCUS_TRAVERSE_ESCAPE";
    static inline const std::string FOCUS_TRAVERSE_SELECT = "FOCUS_TRAVERSE_SELECT";
    static inline const std::string FOCUS_TRAVERSE_FORWARD = "FOCUS_TRAVERSE_FORWARD";
    static inline const std::string FOCUS_TRAVERSE_BACKWARD = "FOCUS_TRAVERSE_BACKWARD";

    Animation();
    explicit Animation(std::optional<std::string> name);
    virtual ~Animation();
    Animation(const Animation&) = delete;
    Animation& operator=(const Animation&) = delete;

    // "btn [10,20,30,40]"; an unnamed element shows "null" as its name.
    virtual std::string toString() const;
    virtual const std::optional<std::string>& getName() const { return name; }

    // Ring neighbours (the element itself when it is alone or not in a ring).
    virtual std::shared_ptr<Animation> getPrev();
    virtual std::shared_ptr<Animation> getNext();
    virtual std::shared_ptr<Animation> getChild();
    // By position: 0 the first, k the (k+1)-th; -1 the last, -count the first; null outside.
    virtual std::shared_ptr<Animation> getChild(int32_t index);
    virtual std::shared_ptr<Animation> getLastChild() { return getChild(-1); }
    virtual std::shared_ptr<Animation> getParent() const { return parent.lock(); }

    virtual int32_t getX() const { return x; }
    virtual int32_t getY() const { return y; }
    // Sums over the element and its ancestors (their rotation, scale and pivot are not applied). Sums and
    // the right and bottom edges that do not fit 32 bits are the nearest 32-bit value.
    virtual int32_t getAbsoluteX() const;
    virtual int32_t getAbsoluteY() const;
    virtual int32_t getLeft() const { return x; }
    virtual int32_t getTop() const { return y; }
    virtual int32_t getRight() const { return clampToInt32(static_cast<int64_t>(x) + width); }
    virtual int32_t getBottom() const { return clampToInt32(static_cast<int64_t>(y) + height); }
    virtual int32_t getWidth() const { return width; }
    virtual int32_t getHeight() const { return height; }
    virtual QPoint getLocation() const { return QPoint(x, y); }
    // The rectangle; an edge beyond the 32-bit range is the nearest 32-bit value.
    virtual QRect getBounds() const;
    virtual std::shared_ptr<MouseCursor> getCursor() { return cursor; }

    virtual bool isEnabled() const { return enabled; }
    virtual bool isVisible() const { return visible; }
    virtual bool isFocusable() const { return focusable; }
    virtual bool isClickable() const { return clickable; }

    virtual int32_t getAngle() const { return angle; }
    // Sum over the element and its ancestors, not reduced modulo 360.
    virtual int64_t getAbsoluteAngle() const;
    virtual double getScaleX() const { return scaleX; }
    virtual double getAbsoluteScaleX() const;
    virtual double getScaleY() const { return scaleY; }
    virtual double getAbsoluteScaleY() const;
    virtual double getPivotX() const { return pivotX; }
    virtual double getPivotY() const { return pivotY; }
    virtual double getOpacity() const { return opacity; }
    virtual double getAbsoluteOpacity() const;

    virtual void setName(std::optional<std::string> newName) { name = std::move(newName); }

    // Unchecked stores of one link, for code that maintains rings itself.
    // REQUIRES: the caller keeps every ring consistent and the linked elements alive.
    virtual void setPrev(Animation* element) { prev = element; }
    virtual void setNext(Animation* element) { next = element; }
    virtual void setChild(Animation* element) { child = element; }
    virtual void setParent(const std::shared_ptr<Animation>& element) { parent = element; }

    virtual void setX(int32_t newX) { setBounds(newX, y, width, height); }
    virtual void setY(int32_t newY) { setBounds(x, newY, width, height); }
    virtual void setWidth(int32_t newWidth) { setBounds(x, y, newWidth, height); }
    virtual void setHeight(int32_t newHeight) { setBounds(x, y, width, newHeight); }
    virtual void setLocation(int32_t newX, int32_t newY) { setBounds(newX, newY, width, height); }
    virtual void setBounds(const QRect& r);
    // Every geometry setter ends here, so an override sees every change.
    virtual void setBounds(int32_t newX, int32_t newY, int32_t newWidth, int32_t newHeight);
    virtual void setSize(int32_t newWidth, int32_t newHeight) { setBounds(x, y, newWidth, newHeight); }
    virtual void setCursor(std::shared_ptr<MouseCursor> newCursor) { cursor = std::move(newCursor); }

    virtual void setEnabled(bool flag) { enabled = flag; }
    // With deep, every descendant in pre-order gets setEnabled(flag) first; then this element's own field
    // is stored directly (its own single-flag operation is not called).
    virtual void setEnabled(bool flag, bool deep);
    virtual void setVisible(bool flag) { visible = flag; }
    virtual void setVisible(bool flag, bool deep);
    virtual void setFocusable(bool flag) { focusable = flag; }
    virtual void setClickable(bool flag) { clickable = flag; }

    // Stored modulo 360; a negative value as 360 plus its remainder (-90 gives 270, -360 gives 360).
    virtual void setAngle(int32_t degrees);
    // A negative value or NaN is stored as 0; no upper limit.
    virtual void setScale(double s) { setScale(s, s); }
    virtual void setScale(double sx, double sy);
    virtual void setScaleX(double sx);
    virtual void setScaleY(double sy);
    // Each value outside 0..1 (or NaN) is ignored; the other of a pair is still stored.
    virtual void setPivot(double p) { setPivot(p, p); }
    virtual void setPivot(double px, double py);
    virtual void setPivotX(double px);
    virtual void setPivotY(double py);
    // A value outside 0..1 (or NaN) is ignored.
    virtual void setOpacity(double value);

    // Appends (null ignored, duplicates allowed); removes the first occurrence.
    virtual void addMutator(mutators::Mutator* mutator);
    virtual void removeMutator(mutators::Mutator* mutator);
    // Null outside 0..count-1.
    virtual mutators::Mutator* getMutator(int32_t index) const;
    virtual int32_t getMutators() const { return static_cast<int32_t>(mutatorList.size()); }

    // Inserts into the ring: index 0 makes it the first child, k > 0 puts it at position k (or last when
    // there are not that many), a negative index puts it last. An element still in a ring is taken out of
    // that ring first; null, the element itself and the elements whose rings hold this one (directly or
    // further up) are refused. A parent link left by an earlier removal does not count.
    virtual void addChild(const std::shared_ptr<Animation>& element) { addChild(element, -1); }
    virtual void addChild(const std::shared_ptr<Animation>& element, int32_t index);
    // Unlinks a child; an element that is not a child changes nothing. The removed element keeps its parent
    // link and its stale sibling links until it is added again.
    virtual void removeChild(const std::shared_ptr<Animation>& element) { removeChild(element.get()); }
    virtual void removeChild(Animation* element);
    virtual std::shared_ptr<Animation> removeChild(const std::string& childName);
    virtual std::shared_ptr<Animation> removeChild(int32_t index);
    virtual std::shared_ptr<Animation> removeFirstChild() { return removeChild(0); }
    virtual std::shared_ptr<Animation> removeLastChild() { return removeChild(-1); }
    // The first child in ring order with exactly this name; unnamed children never match.
    virtual std::shared_ptr<Animation> findChild(const std::string& childName);
    virtual int32_t countChildren() const;
    virtual int32_t getDepth() const;
    // Exchange the ring positions of two children; anything that is not a child changes nothing.
    virtual void swapChildren(int32_t index1, int32_t index2);
    virtual void swapChildren(const std::shared_ptr<Animation>& a, const std::shared_ptr<Animation>& b);

    // Add (null and duplicates ignored), remove (null ignored).
    virtual void addInputListener(InputListener* listener);
    virtual void removeInputListener(InputListener* listener);
    // The element's own handler first, then every input listener in registration order.
    virtual void processKeyEvent(KeyEvent& event);
    virtual void processMouseEvent(MouseEvent& event);
    virtual void processFocusEvent(FocusEvent& event);

    virtual void addAnimationListener(AnimationListener* listener);
    virtual void removeAnimationListener(AnimationListener* listener);
    virtual void processAnimationEvent(const AnimationEvent& event);

    // Draws the element, on the frame-loop thread. The context's origin is the element's top-left corner in
    // its own transformed frame, opacity is the element's absolute opacity; it is not clipped.
    virtual void update(QPainter& context, Sequencer* observer) = 0;
    virtual void handleKeyEvent(KeyEvent& event) = 0;
    // Coordinates relative to the element's top-left corner.
    virtual void handleMouseEvent(MouseEvent& event) = 0;
    virtual void handleFocusEvent(FocusEvent& event) = 0;

    // Whether the element is in this element's ring of children, in constant time (its ring owner).
    bool hasChild(const Animation* element) const { return element != nullptr && element->holder == this; }
    // Raw ring access for the engine's walks (no reference counting).
    Animation* firstChild() const { return child; }
    Animation* nextSibling() const { return next; }
    Animation* prevSibling() const { return prev; }
    // The element whose ring of children holds this one since addChild, or null once it is removed (or its
    // holder is gone). Unlike the parent link it is never stale.
    Animation* ringOwner() const { return holder; }
    // The engine's walks keep a mark on each element (what the last walk that met it has done with it), so
    // that a walk knows in constant time whether it has met an element before. Only the engine's walk code
    // reads and writes it, through this class, which it defines.
    class WalkMarkAccess;

    // While one of these exists on a thread, every element taken out of a ring on that thread is kept alive
    // until the last of them is destroyed (then the elements nobody else holds are freed). The engine's
    // walks hold one, so that the elements they have listed are not freed under them whatever the visited
    // elements change. Nestable; create and destroy it on the same thread.
    class RemovalHold {
      public:
        RemovalHold();
        ~RemovalHold();
        RemovalHold(const RemovalHold&) = delete;
        RemovalHold& operator=(const RemovalHold&) = delete;
        // Whether no element has been taken out of a ring on this thread since this hold was made.
        bool noneRemoved() const { return !removed; }

      private:
        friend class Animation;
        // Tells every hold of the thread that an element was taken out of a ring.
        static void noteRemoval();
        RemovalHold* outer;  // the hold made before this one on the thread, if any
        bool removed = false;
    };
    // The mutator list as it stands, for the frame loop.
    const std::vector<mutators::Mutator*>& mutatorsList() const { return mutatorList; }

  private:
    friend class mutators::Mutator;

    void unlink(Animation* element);
    void removeEveryMutator(mutators::Mutator* mutator);
    void swapPositions(Animation* a, Animation* b);

    std::weak_ptr<Animation> parent;
    Animation* holder = nullptr;  // see ringOwner
    uint64_t walkMark = 0;        // see WalkMarkAccess
    Animation* child = nullptr;
    Animation* next;
    Animation* prev;
    std::vector<std::shared_ptr<Animation>> held;  // one reference per child in the ring, in no order
    size_t heldAt = 0;                             // where the holder's held has this element
    std::vector<mutators::Mutator*> mutatorList;
    std::optional<std::string> name;
    bool enabled = false;
    bool visible = false;
    bool focusable = false;
    bool clickable = false;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::shared_ptr<MouseCursor> cursor;
    int32_t angle = 0;
    double scaleX = 1.0;
    double scaleY = 1.0;
    double pivotX = 0.0;
    double pivotY = 0.0;
    double opacity = 1.0;
    std::vector<InputListener*> inputListeners;
    std::vector<AnimationListener*> animationListeners;
};

}  // namespace kavro::gfx

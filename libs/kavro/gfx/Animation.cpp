#include "kavro/gfx/Animation.h"

#include <algorithm>

#include "kavro/gfx/AnimationEvent.h"
#include "kavro/gfx/AnimationListener.h"
#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/InputListener.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/ListenerList.h"
#include "kavro/gfx/MouseCursor.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/mutators/Mutator.h"

namespace kavro::gfx {

namespace {

std::shared_ptr<Animation> shared(Animation* element) {
    return element ? element->shared_from_this() : nullptr;
}

// RemovalHold state of the thread: the last hold made (the others follow through outer), and the elements
// taken out of rings meanwhile.
thread_local Animation::RemovalHold* innermostHold = nullptr;
thread_local std::vector<std::shared_ptr<Animation>> keptAfterRemoval;

}  // namespace

Animation::Animation() : next(this), prev(this) {}

Animation::Animation(std::optional<std::string> name) : next(this), prev(this), name(std::move(name)) {}

Animation::~Animation() {
    for (mutators::Mutator* mutator : mutatorList) std::erase(mutator->listedBy, this);
    // Children that outlive this element must not point into a ring that is gone.
    for (const auto& element : held) {
        element->next = element.get();
        element->prev = element.get();
        element->holder = nullptr;
    }
    if (!held.empty()) RemovalHold::noteRemoval();
}

std::string Animation::toString() const {
    return (name ? *name : std::string("null")) + " [" + std::to_string(x) + "," + std::to_string(y) + "," +
           std::to_string(width) + "," + std::to_string(height) + "]";
}

std::shared_ptr<Animation> Animation::getPrev() {
    return shared(prev);
}

std::shared_ptr<Animation> Animation::getNext() {
    return shared(next);
}

std::shared_ptr<Animation> Animation::getChild() {
    return shared(child);
}

std::shared_ptr<Animation> Animation::getChild(int32_t index) {
    if (!child) return nullptr;
    if (index >= 0) {
        Animation* element = child;
        for (int64_t step = 0; step < index; ++step) {
            element = element->next;
            if (element == child) return nullptr;
        }
        return shared(element);
    }
    const int64_t k = -static_cast<int64_t>(index);
    Animation* last = child->prev;
    Animation* element = last;
    for (int64_t step = 0; step < k - 1; ++step) {
        element = element->prev;
        if (element == last) return nullptr;
    }
    return shared(element);
}

int32_t Animation::getAbsoluteX() const {
    int64_t sum = x;
    for (auto p = parent.lock(); p; p = p->parent.lock()) sum += p->x;
    return clampToInt32(sum);
}

int32_t Animation::getAbsoluteY() const {
    int64_t sum = y;
    for (auto p = parent.lock(); p; p = p->parent.lock()) sum += p->y;
    return clampToInt32(sum);
}

int64_t Animation::getAbsoluteAngle() const {
    int64_t sum = angle;
    for (auto p = parent.lock(); p; p = p->parent.lock()) sum += p->angle;
    return sum;
}

double Animation::getAbsoluteScaleX() const {
    double product = scaleX;
    for (auto p = parent.lock(); p; p = p->parent.lock()) product *= p->scaleX;
    return product;
}

double Animation::getAbsoluteScaleY() const {
    double product = scaleY;
    for (auto p = parent.lock(); p; p = p->parent.lock()) product *= p->scaleY;
    return product;
}

double Animation::getAbsoluteOpacity() const {
    double product = opacity;
    for (auto p = parent.lock(); p; p = p->parent.lock()) product *= p->opacity;
    return product;
}

// Built from its corners, and read back from them, in 64 bits: the toolkit's own rectangle arithmetic
// (x + width - 1, right - left + 1) overflows at the far ends of the 32-bit range.
QRect Animation::getBounds() const {
    return QRect(QPoint(x, y), QPoint(clampToInt32(static_cast<int64_t>(x) + width - 1),
                                      clampToInt32(static_cast<int64_t>(y) + height - 1)));
}

void Animation::setBounds(const QRect& r) {
    setBounds(r.left(), r.top(), clampToInt32(static_cast<int64_t>(r.right()) - r.left() + 1),
              clampToInt32(static_cast<int64_t>(r.bottom()) - r.top() + 1));
}

void Animation::setBounds(int32_t newX, int32_t newY, int32_t newWidth, int32_t newHeight) {
    x = newX;
    y = newY;
    width = newWidth;
    height = newHeight;
}

namespace {

// The descendants of an element in pre-order, held so that overrides may change the tree meanwhile.
std::vector<std::shared_ptr<Animation>> descendants(Animation& root) {
    std::vector<std::shared_ptr<Animation>> result;
    std::vector<Animation*> stack;
    auto pushChildren = [&stack](Animation* element) {
        Animation* first = element->firstChild();
        if (!first) return;
        Animation* last = first->prevSibling();
        for (Animation* e = last;; e = e->prevSibling()) {
            stack.push_back(e);
            if (e == first) break;
        }
    };
    pushChildren(&root);
    while (!stack.empty()) {
        Animation* element = stack.back();
        stack.pop_back();
        result.push_back(element->shared_from_this());
        pushChildren(element);
    }
    return result;
}

}  // namespace

void Animation::setEnabled(bool flag, bool deep) {
    if (deep) {
        for (const auto& element : descendants(*this)) element->setEnabled(flag);
    }
    enabled = flag;
}

void Animation::setVisible(bool flag, bool deep) {
    if (deep) {
        for (const auto& element : descendants(*this)) element->setVisible(flag);
    }
    visible = flag;
}

void Animation::setAngle(int32_t degrees) {
    angle = degrees >= 0 ? degrees % 360 : 360 + degrees % 360;
}

void Animation::setScale(double sx, double sy) {
    setScaleX(sx);
    setScaleY(sy);
}

void Animation::setScaleX(double sx) {
    scaleX = sx >= 0.0 ? sx : 0.0;
}

void Animation::setScaleY(double sy) {
    scaleY = sy >= 0.0 ? sy : 0.0;
}

void Animation::setPivot(double px, double py) {
    setPivotX(px);
    setPivotY(py);
}

void Animation::setPivotX(double px) {
    if (px >= 0.0 && px <= 1.0) pivotX = px;
}

void Animation::setPivotY(double py) {
    if (py >= 0.0 && py <= 1.0) pivotY = py;
}

void Animation::setOpacity(double value) {
    if (value >= 0.0 && value <= 1.0) opacity = value;
}

// Each entry in an element's list is matched by one entry of the element in the mutator's, so that either of
// them going away takes the other's entries with it.
void Animation::addMutator(mutators::Mutator* mutator) {
    if (!mutator) return;
    mutatorList.push_back(mutator);
    mutator->listedBy.push_back(this);
}

void Animation::removeMutator(mutators::Mutator* mutator) {
    if (!mutator) return;
    auto it = std::find(mutatorList.begin(), mutatorList.end(), mutator);
    if (it == mutatorList.end()) return;
    mutatorList.erase(it);
    auto& elements = mutator->listedBy;
    elements.erase(std::find(elements.begin(), elements.end(), this));
}

void Animation::removeEveryMutator(mutators::Mutator* mutator) {
    std::erase(mutatorList, mutator);
    std::erase(mutator->listedBy, this);
}

mutators::Mutator* Animation::getMutator(int32_t index) const {
    if (index < 0 || index >= getMutators()) return nullptr;
    return mutatorList[static_cast<size_t>(index)];
}

void Animation::addChild(const std::shared_ptr<Animation>& element, int32_t index) {
    if (!element || element.get() == this) return;
    // An element whose ring holds this one would make the tree a cycle. Only rings that really hold count:
    // a parent link left by a removal does not.
    for (const Animation* p = holder; p; p = p->holder) {
        if (p == element.get()) return;
    }
    // An element linked into two rings would make the walks run for ever: take it out of its old one.
    if (element->holder) element->holder->unlink(element.get());
    element->parent = weak_from_this();
    element->holder = this;
    element->heldAt = held.size();
    held.push_back(element);
    Animation* e = element.get();
    if (!child) {
        child = e;
        e->next = e;
        e->prev = e;
        return;
    }
    Animation* before = child;  // e is linked in just before this one
    if (index > 0) {
        Animation* reached = child;
        for (int64_t step = 0; step < index; ++step) {
            reached = reached->next;
            if (reached == child) break;
        }
        before = reached;
    }
    e->next = before;
    e->prev = before->prev;
    before->prev->next = e;
    before->prev = e;
    if (index == 0) child = e;
}

void Animation::unlink(Animation* element) {
    if (element == child && element->next == element) {
        child = nullptr;
    } else {
        if (element == child) child = element->next;
        element->prev->next = element->next;
        element->next->prev = element->prev;
    }
    element->holder = nullptr;
    // In constant time, so that a ring emptied child by child costs its length. A ring linked through the
    // unchecked setters may have elements that held does not have.
    const size_t at = element->heldAt;
    if (at >= held.size() || held[at].get() != element) return;
    std::shared_ptr<Animation> reference = std::move(held[at]);
    if (at + 1 != held.size()) {
        held[at] = std::move(held.back());
        held[at]->heldAt = at;
    }
    held.pop_back();
    if (innermostHold) {
        keptAfterRemoval.push_back(std::move(reference));
        RemovalHold::noteRemoval();
    }
}

Animation::RemovalHold::RemovalHold() : outer(innermostHold) {
    innermostHold = this;
}

void Animation::RemovalHold::noteRemoval() {
    for (RemovalHold* hold = innermostHold; hold; hold = hold->outer) hold->removed = true;
}

Animation::RemovalHold::~RemovalHold() {
    innermostHold = outer;
    if (outer) return;
    // Taken out first: destroying an element may run code that removes more (with no hold left).
    std::vector<std::shared_ptr<Animation>> released;
    released.swap(keptAfterRemoval);
    released.clear();
    if (keptAfterRemoval.empty()) keptAfterRemoval.swap(released);  // its room serves the next hold
}

void Animation::removeChild(Animation* element) {
    if (!hasChild(element)) return;
    auto keep = element->shared_from_this();
    unlink(element);
}

std::shared_ptr<Animation> Animation::removeChild(const std::string& childName) {
    auto element = findChild(childName);
    if (element) unlink(element.get());
    return element;
}

std::shared_ptr<Animation> Animation::removeChild(int32_t index) {
    auto element = getChild(index);
    if (element) unlink(element.get());
    return element;
}

std::shared_ptr<Animation> Animation::findChild(const std::string& childName) {
    if (!child) return nullptr;
    Animation* e = child;
    do {
        if (e->name && *e->name == childName) return shared(e);
        e = e->next;
    } while (e != child);
    return nullptr;
}

int32_t Animation::countChildren() const {
    if (!child) return 0;
    int32_t count = 0;
    const Animation* e = child;
    do {
        ++count;
        e = e->next;
    } while (e != child);
    return count;
}

int32_t Animation::getDepth() const {
    int32_t depth = 0;
    for (auto p = parent.lock(); p; p = p->parent.lock()) ++depth;
    return depth;
}

void Animation::swapPositions(Animation* a, Animation* b) {
    if (a == b) return;
    std::vector<Animation*> ring;
    Animation* e = child;
    do {
        ring.push_back(e);
        e = e->next;
    } while (e != child);
    auto ia = std::find(ring.begin(), ring.end(), a);
    auto ib = std::find(ring.begin(), ring.end(), b);
    if (ia == ring.end() || ib == ring.end()) return;
    std::iter_swap(ia, ib);
    const size_t n = ring.size();
    for (size_t i = 0; i < n; ++i) {
        ring[i]->next = ring[(i + 1) % n];
        ring[i]->prev = ring[(i + n - 1) % n];
    }
    child = ring[0];
}

void Animation::swapChildren(int32_t index1, int32_t index2) {
    auto a = getChild(index1);
    auto b = getChild(index2);
    if (!a || !b) return;
    swapPositions(a.get(), b.get());
}

void Animation::swapChildren(const std::shared_ptr<Animation>& a, const std::shared_ptr<Animation>& b) {
    if (!a || !b || !child) return;
    swapPositions(a.get(), b.get());
}

void Animation::addInputListener(InputListener* listener) {
    if (!listener) return;
    if (std::find(inputListeners.begin(), inputListeners.end(), listener) == inputListeners.end()) {
        inputListeners.push_back(listener);
    }
}

void Animation::removeInputListener(InputListener* listener) {
    if (listener) std::erase(inputListeners, listener);
}

// Listeners are called from a copy of the list taken when the event arrives, so one that removes itself (or
// another) meanwhile does not disturb the iteration: listeners added meanwhile wait for the next event, and
// one removed meanwhile is not called any more.
void Animation::processKeyEvent(KeyEvent& event) {
    handleKeyEvent(event);
    forEachListed(inputListeners, [&](InputListener* listener) { listener->handleKeyEvent(event, *this); });
}

void Animation::processMouseEvent(MouseEvent& event) {
    handleMouseEvent(event);
    forEachListed(inputListeners, [&](InputListener* listener) { listener->handleMouseEvent(event, *this); });
}

void Animation::processFocusEvent(FocusEvent& event) {
    handleFocusEvent(event);
    forEachListed(inputListeners, [&](InputListener* listener) { listener->handleFocusEvent(event, *this); });
}

void Animation::addAnimationListener(AnimationListener* listener) {
    if (!listener) return;
    if (std::find(animationListeners.begin(), animationListeners.end(), listener) ==
        animationListeners.end()) {
        animationListeners.push_back(listener);
    }
}

void Animation::removeAnimationListener(AnimationListener* listener) {
    if (listener) std::erase(animationListeners, listener);
}

void Animation::processAnimationEvent(const AnimationEvent& event) {
    forEachListed(animationListeners,
                  [&](AnimationListener* listener) { listener->handleAnimationEvent(event); });
}

}  // namespace kavro::gfx

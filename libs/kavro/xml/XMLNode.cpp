/*
 * Keeps an element's children in two structures at once: a ring of raw next and prev pointers,
 * entered at child, gives their order, and the vector owned holds the shared pointers that keep
 * them alive. Each child's slot is its index in owned, whose order may differ from the ring's.
 * Adding and removing must change both together, while sorting relinks the ring only. Copying and
 * freeing a tree use work lists instead of recursion, so deep documents do not exhaust the stack.
 * A removed child answers questions about its old place from its Stale links.
 */
#include "kavro/xml/XMLNode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "kavro/util/CodeUnits.h"
#include "kavro/util/Decimal.h"
#include "kavro/xml/XMLTree.h"

namespace kavro::xml {

using kavro::util::CodeUnits;
using kavro::util::Decimal;

// What a removed node still shows of its old place through getParent, getNext and getPrev.
struct XMLNode::Stale {
    // Weak, so a removed node does not keep its old surroundings alive; once one of them is freed,
    // its getter returns null.
    std::weak_ptr<XMLNode> parent;
    std::weak_ptr<XMLNode> next;
    std::weak_ptr<XMLNode> prev;
};

namespace {

// The shared pointer of a node: the owner's slot when it has one (no weak lock needed), else its own.
XMLNodePtr share(const XMLNode* node);

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal floating-point grammar: [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits], blanks (codes up
// to 32) around it ignored.
bool parseStrictDouble(std::string_view text, double& result) {
    size_t begin = 0, end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
    std::string_view s = text.substr(begin, end - begin);
    size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        negative = s[pos] == '-';
        ++pos;
    }
    const size_t integerStart = pos;
    while (pos < s.size() && isDigit(s[pos])) ++pos;
    const size_t integerEnd = pos;
    size_t fractionStart = pos, fractionEnd = pos;
    if (pos < s.size() && s[pos] == '.') {
        fractionStart = ++pos;
        while (pos < s.size() && isDigit(s[pos])) ++pos;
        fractionEnd = pos;
    }
    // A digit is needed on at least one side of the point: "5." and ".5" pass, "." and an empty
    // text do not.
    if (integerEnd == integerStart && fractionEnd == fractionStart) return false;
    int64_t exponent = 0;  // saturated: beyond a billion only its sign matters
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        bool negativeExponent = false;
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
            negativeExponent = s[pos] == '-';
            ++pos;
        }
        const size_t exponentStart = pos;
        while (pos < s.size() && isDigit(s[pos])) {
            exponent = std::min<int64_t>(exponent * 10 + (s[pos] - '0'), 1000000000);
            ++pos;
        }
        if (pos == exponentStart) return false;
        if (negativeExponent) exponent = -exponent;
    }
    if (pos != s.size()) return false;
    double value = 0;
    // Parsing starts after the sign, since std::from_chars takes no leading plus. The checks above
    // have already refused "inf", "nan" and "1e", which it would accept in whole or in part.
    const auto [ptr, ec] = std::from_chars(s.data() + integerStart, s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Too large reads as infinity, too small as zero, as the number means: the decimal exponent of its
        // first significant digit, with the written exponent added, tells which (only a nonzero number can
        // be out of range).
        int64_t magnitude = 0;
        // 123e400 has three integer digits, so magnitude is 2, the sum 402, and the result
        // infinity. 0.0012e-400 has two zeros after the point, so magnitude is -3, the sum -403,
        // and the result zero.
        size_t at = integerStart;
        while (at < integerEnd && s[at] == '0') ++at;
        if (at < integerEnd) {
            magnitude = static_cast<int64_t>(integerEnd - at) - 1;
        } else {
            at = fractionStart;
            while (at < fractionEnd && s[at] == '0') ++at;
            magnitude = -static_cast<int64_t>(at - fractionStart) - 1;
        }
        value = magnitude + exponent >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc() || ptr != s.data() + s.size()) {
        return false;
    }
    result = negative ? -value : value;
    return true;
}

}  // namespace

namespace {

XMLNodePtr share(const XMLNode* node) {
    if (node == nullptr) return nullptr;
    // The lock gives null for a node that no shared pointer holds, such as one on the stack, and
    // for one already being destroyed.
    return std::const_pointer_cast<XMLNode>(node->weak_from_this().lock());
}

}  // namespace

// A lone node is a ring of one. next and prev are never null, so linking and walking need no null
// checks.
XMLNode::XMLNode() : next(this), prev(this) {}

XMLNode::XMLNode(std::optional<std::string> name) : next(this), prev(this), name(std::move(name)) {}

// The base is built afresh, so the copy does not share the source's ownership. The copy starts
// without parent, neighbours or stale links.
XMLNode::XMLNode(const XMLNode& source) : std::enable_shared_from_this<XMLNode>(), next(this), prev(this) {
    copyFrom(source);
}

XMLNode::XMLNode(const XMLNodePtr& source) : next(this), prev(this) {
    if (source) copyFrom(*source);
}

XMLNode::~XMLNode() {
    releaseChildren();
}

void XMLNode::copyFrom(const XMLNode& source) {
    auto copyOwn = [](XMLNode& to, const XMLNode& from) {
        to.attributes = from.attributes;
        to.name = from.name;
        to.data = from.data;
        if (from.object) to.object = from.object->Clone();
    };
    copyOwn(*this, source);
    // Copy level by level from an explicit work list, so depth costs heap, not stack.
    std::vector<std::pair<const XMLNode*, XMLNode*>> work;
    if (source.child != nullptr) work.emplace_back(&source, this);
    while (!work.empty()) {
        // The pair is copied out before pop_back() frees its entry. Each pair names its own
        // target, so the order in which pairs are handled does not affect the result; the order of
        // siblings comes from walking the ring and appending.
        const auto [from, to] = work.back();
        work.pop_back();
        const XMLNode* c = from->child;
        do {
            auto copy = std::make_shared<XMLNode>();
            copyOwn(*copy, *c);
            XMLNode* raw = copy.get();
            to->appendNew(std::move(copy));
            if (c->child != nullptr) work.emplace_back(c, raw);
            c = c->next;
        } while (c != from->child);
    }
}

// Empties the list without recursion: each node that is about to be freed first gives its children
// to the work list. The list is moved out of owned at the start, so this node already counts as
// childless while the others are released.
void XMLNode::releaseChildren() {
    child = nullptr;
    if (owned.empty()) return;
    OwnedList work = std::move(owned);
    owned.clear();
    while (!work.empty()) {
        XMLNodePtr n = std::move(work.back());
        work.pop_back();
        // The work list's own reference is one, so a higher count means another holder. Such a
        // node gets no stale links, unlike after removeChild(): its neighbours are then itself.
        if (n.use_count() > 1) {
            // Held elsewhere: it lives on as a lone node with its own children.
            if (n->parent == n->owner) n->parent = nullptr;
            n->owner = nullptr;
            n->next = n->prev = n.get();
            continue;
        }
        // Freed here: hand its children to the work list first, so its destructor has nothing left to free.
        for (auto& c : n->owned) work.push_back(std::move(c));
        n->owned.clear();
        n->child = nullptr;
    }
}

XMLNodePtr XMLNode::self() const {
    return share(this);
}

// ---- comparison and text ----

int32_t XMLNode::compareTo(const XMLNode& other) const {
    return CodeUnits::compare(toString(), other.toString());
}

int32_t XMLNode::compareTo(std::string_view text) const {
    return CodeUnits::compare(toString(), text);
}

// Compares the name alone, whereas compareTo() with a text compares the whole line: an element a
// without content equals "a" here, though its line is "<a/>".
bool XMLNode::equals(std::string_view text) const {
    return name && *name == text;
}

// Compares one line each: name, attributes in their order, and the data of an element without
// children. What the children are does not count, so two elements differing only below this level
// are equal.
bool XMLNode::equals(const XMLNode& other) const {
    return toString() == other.toString();
}

std::string XMLNode::toString() const {
    return toString(0);
}

std::string XMLNode::toString(int32_t depth) const {
    std::string out;
    appendLine(out, depth);
    return out;
}

void XMLNode::appendLine(std::string& out, int32_t depth) const {
    // A negative depth counts as zero, and beyond MAX_INDENT_DEPTH the indent stops growing, which
    // bounds the line's length in very deep trees.
    const int32_t indent = std::clamp(depth, 0, MAX_INDENT_DEPTH);
    out.append(static_cast<size_t>(indent) * 2, ' ');
    const std::string_view shownName = name ? std::string_view(*name) : std::string_view("null");
    out += '<';
    out += shownName;
    for (const XMLAttribute& a : attributes) {
        if (!a.getValue()) continue;
        out += ' ';
        out += a.getName();
        out += "=\"";
        XMLTree::appendEntities(out, *a.getValue());
        out += '"';
    }
    // Children win over data: the line then stops after the opening tag, and the data is not
    // written. Without children, present but empty data gives "<a></a>", absent data "<a/>".
    if (child != nullptr) {
        out += '>';
    } else if (data) {
        out += '>';
        XMLTree::appendEntities(out, *data);
        out += "</";
        out += shownName;
        out += '>';
    } else {
        out += "/>";
    }
}

// ---- attributes ----

const std::string* XMLNode::valueOf(std::string_view attributeName) const {
    for (const XMLAttribute& a : attributes) {
        // The first attribute of that name decides, and one without a value looks like a missing
        // one. The pointer leads into the attribute list, so it must not be used after the list or
        // that value changes.
        if (a.getName() == attributeName) return a.getValue() ? &*a.getValue() : nullptr;
    }
    return nullptr;
}

std::optional<XMLNode::Pairs> XMLNode::getAttributes() const {
    if (attributes.empty()) return std::nullopt;
    Pairs pairs;
    pairs.reserve(attributes.size());
    for (const XMLAttribute& a : attributes) pairs.emplace_back(a.getName(), a.getValue());
    return pairs;
}

std::optional<std::string> XMLNode::getAttribute(std::string_view attributeName) const {
    const std::string* value = valueOf(attributeName);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

const std::string* XMLNode::getAttributeValue(std::string_view attributeName) const {
    return valueOf(attributeName);
}

// The smallest int32_t stands for a missing or unreadable value, so an attribute that really holds
// this number cannot be told apart from them.
int32_t XMLNode::getIntAttribute(std::string_view attributeName) const {
    const std::string* value = valueOf(attributeName);
    if (value == nullptr) return std::numeric_limits<int32_t>::min();
    return Decimal::parseInt(*value).value_or(std::numeric_limits<int32_t>::min());
}

int64_t XMLNode::getLongAttribute(std::string_view attributeName) const {
    const std::string* value = valueOf(attributeName);
    if (value == nullptr) return std::numeric_limits<int64_t>::min();
    return Decimal::parseLong(*value).value_or(std::numeric_limits<int64_t>::min());
}

// The failure value here is the smallest positive double, not a negative one as with the integers,
// so callers must compare with exactly that. A number out of range is no failure: it reads as
// infinity or zero.
double XMLNode::getDoubleAttribute(std::string_view attributeName) const {
    double result = 0;
    const std::string* value = valueOf(attributeName);
    if (value == nullptr || !parseStrictDouble(*value, result))
        return std::numeric_limits<double>::denorm_min();
    return result;
}

bool XMLNode::getBooleanAttribute(std::string_view attributeName) const {
    const std::string* value = valueOf(attributeName);
    return value != nullptr && (*value == "true" || *value == "yes" || *value == "y");
}

void XMLNode::setAttributes(const Pairs& pairs) {
    attributes.clear();
    attributes.reserve(pairs.size());
    for (const Pair& p : pairs) attributes.emplace_back(p.first, p.second);
}

// Changes the first attribute of that name and does nothing when there is none.
void XMLNode::setAttribute(std::string_view attributeName, std::optional<std::string> value) {
    for (XMLAttribute& a : attributes) {
        if (a.getName() == attributeName) {
            a.setValue(std::move(value));
            return;
        }
    }
}

void XMLNode::setAttributeName(std::string_view attributeName, std::string newName) {
    for (XMLAttribute& a : attributes) {
        if (a.getName() == attributeName) {
            a.setName(std::move(newName));
            return;
        }
    }
}

void XMLNode::addAttribute(std::string attributeName, std::optional<std::string> value) {
    // No search for an equal name is made; with duplicates, lookups keep finding the earlier one.
    attributes.emplace_back(std::move(attributeName), std::move(value));
}

void XMLNode::addAttributes(const std::optional<Pairs>& pairs) {
    if (!pairs) return;
    for (const Pair& p : *pairs) attributes.emplace_back(p.first, p.second);
}

void XMLNode::setOrAddAttribute(std::string_view attributeName, std::optional<std::string> value) {
    if (valueOf(attributeName) != nullptr)
        setAttribute(attributeName, std::move(value));
    else
        addAttribute(std::string(attributeName), std::move(value));
}

std::optional<std::string> XMLNode::removeAttribute(std::string_view attributeName) {
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if (it->getName() == attributeName) {
            // Copied before the erase destroys it. An absent result means either no such attribute
            // or one without a value.
            std::optional<std::string> value = it->getValue();
            attributes.erase(it);
            return value;
        }
    }
    return std::nullopt;
}

// ---- links ----

void XMLNode::setParent(const XMLNodePtr& newParent) {
    // Changes only what getParent() and getHeight() follow. The owner, the ring and the owned list
    // stay as they are, so this does not move the node.
    parent = newParent.get();
    if (stale) stale->parent = newParent;
}

XMLNodePtr XMLNode::getParent() const {
    return stale ? stale->parent.lock() : share(parent);
}

// The ring has no end: the last child's next is the first. A walk must stop when it meets its
// starting node again, not at null.
XMLNodePtr XMLNode::getNext() const {
    return stale ? stale->next.lock() : share(next);
}

XMLNodePtr XMLNode::getPrev() const {
    return stale ? stale->prev.lock() : share(prev);
}

bool XMLNode::owns(const XMLNode* n) const {
    // Asks owner and not parent, because setParent() can make the two differ.
    return n != nullptr && n->owner == this;
}

void XMLNode::linkBefore(XMLNode* n, XMLNode* before) {
    // before->prev is read before it is overwritten. Given the first child as before, this
    // appends: with ring A, B, linking C before A gives A, B, C, as long as child still points at
    // A.
    n->next = before;
    n->prev = before->prev;
    before->prev->next = n;
    before->prev = n;
}

void XMLNode::appendNew(XMLNodePtr n) {
    XMLNode* raw = n.get();
    raw->parent = this;
    raw->owner = this;
    raw->slot = owned.size();
    if (owned.capacity() == 0) owned.reserve(4);
    owned.push_back(std::move(n));
    if (child == nullptr) {
        raw->next = raw->prev = raw;
        child = raw;
    } else {
        linkBefore(raw, child);
    }
}

XMLNodePtr XMLNode::unlinkOwned(XMLNode* n, bool keepStale) {
    // Taken before the links change. A caller walking the children can thus remove a node and
    // still go on from its getNext().
    if (keepStale) {
        auto links = std::make_unique<Stale>();
        links->parent = share(n->parent);
        links->next = share(n->next);
        links->prev = share(n->prev);
        n->stale = std::move(links);
    }
    if (n->next == n) {
        child = nullptr;
    } else {
        // When the first child goes, the second becomes the first.
        if (child == n) child = n->next;
        n->prev->next = n->next;
        n->next->prev = n->prev;
    }
    n->next = n->prev = n;
    n->parent = nullptr;
    // The last entry of owned fills the gap, so nothing else shifts: with four entries, removing
    // slot 1 moves slot 3 there and corrects that child's slot. The pointer is moved out first,
    // because overwriting the entry could free the node.
    const size_t at = n->slot;
    XMLNodePtr result = std::move(owned[at]);
    if (at + 1 != owned.size()) {
        owned[at] = std::move(owned.back());
        owned[at]->slot = at;
    }
    owned.pop_back();
    n->owner = nullptr;
    return result;
}

void XMLNode::setChild(const XMLNodePtr& n) {
    if (!n) {
        releaseChildren();
        return;
    }
    // A node that is already a child only becomes the first, and its siblings stay: B in the ring
    // A, B, C gives B, C, A. Any other accepted node replaces all children.
    if (owns(n.get())) {
        child = n.get();
        return;
    }
    if (n.get() == this) return;
    if (n->child != nullptr)
        for (const XMLNode* a = owner; a != nullptr; a = a->owner)
            if (a == n.get()) return;
    // A reference of its own keeps the node alive through the unlinking and releasing below, even
    // if n refers to a pointer that goes away with them.
    XMLNodePtr keep = n;
    if (n->owner != nullptr) n->owner->unlinkOwned(n.get(), false);
    releaseChildren();
    n->stale.reset();
    appendNew(std::move(keep));
}

XMLNodePtr XMLNode::getChild() const {
    return share(child);
}

XMLNodePtr XMLNode::getChild(int32_t i) const {
    if (child == nullptr) return nullptr;
    // A negative index means the last child. With three children, index 2 gives the third, while 3
    // comes round to the first and gives null.
    if (i < 0) return share(child->prev);
    const XMLNode* at = child;
    for (int32_t k = 0; k < i; ++k) {
        at = at->next;
        if (at == child) return nullptr;
    }
    return share(at);
}

std::vector<XMLNodePtr> XMLNode::getChildren() const {
    std::vector<XMLNodePtr> list;
    if (child == nullptr) return list;
    list.reserve(owned.size());
    const XMLNode* c = child;
    do {
        // Found through its slot, since owned need not be in ring order after a removal.
        list.push_back(owned[c->slot]);
        c = c->next;
    } while (c != child);
    return list;
}

void XMLNode::addChild(const XMLNodePtr& n, int32_t i) {
    if (!n || n.get() == this) return;
    // Refuse an ancestor: the ring would hold itself. Only a node with children can be one.
    if (n->child != nullptr)
        for (const XMLNode* a = owner; a != nullptr; a = a->owner)
            if (a == n.get()) return;
    XMLNodePtr keep = n;
    // Unlinked before the position is counted, so within the same parent the index refers to the
    // remaining children: A moved to 1 in A, B, C gives B, A, C.
    if (n->owner != nullptr) n->owner->unlinkOwned(n.get(), false);
    // The getters prefer stale links, so leaving them would show the old place instead of this
    // one.
    n->stale.reset();
    XMLNode* node = n.get();
    node->parent = this;
    node->owner = this;
    node->slot = owned.size();
    owned.push_back(std::move(keep));
    if (child == nullptr) {
        node->next = node->prev = node;
        child = node;
        return;
    }
    // In a ring, before the first and after the last are the same spot. A negative index therefore
    // links in the same way as 0 and just leaves child alone, which makes the node the last.
    if (i <= 0) {
        linkBefore(node, child);
        if (i == 0) child = node;
        return;
    }
    XMLNode* at = child;
    // In A, B, C an index of 1 stops at B and gives A, N, B, C. An index of 3 or more comes round
    // to A, and linking before A without changing child puts N at the end.
    for (int32_t k = 0; k < i; ++k) {
        at = at->next;
        if (at == child) break;
    }
    linkBefore(node, at);
}

void XMLNode::removeChild(const XMLNodePtr& n) {
    // A null pointer or a child of another node changes nothing.
    if (!owns(n.get())) return;
    unlinkOwned(n.get(), true);
}

XMLNodePtr XMLNode::removeChild(std::string_view childName) {
    XMLNodePtr found = findChild(childName);
    if (found) unlinkOwned(found.get(), true);
    return found;
}

XMLNodePtr XMLNode::removeChild(int32_t i) {
    XMLNodePtr found = getChild(i);
    if (found) unlinkOwned(found.get(), true);
    return found;
}

XMLNodePtr XMLNode::removeChildByAttribute(std::string_view attributeName, std::string_view value) {
    XMLNodePtr found = findChildByAttribute(attributeName, value);
    if (found) unlinkOwned(found.get(), true);
    return found;
}

int32_t XMLNode::indexOf(const XMLNodePtr& n) const {
    if (!n || child == nullptr) return -1;
    const XMLNode* c = child;
    int32_t index = 0;
    do {
        if (c == n.get()) return index;
        c = c->next;
        ++index;
    } while (c != child);
    return -1;
}

XMLNodePtr XMLNode::findChild(std::string_view childName) const {
    if (child == nullptr) return nullptr;
    const XMLNode* c = child;
    do {
        if (c->name && *c->name == childName) return owned[c->slot];
        c = c->next;
    } while (c != child);
    return nullptr;
}

XMLNodePtr XMLNode::findChildByAttribute(std::string_view attributeName, std::string_view value) const {
    if (child == nullptr) return nullptr;
    const XMLNode* c = child;
    do {
        const std::string* v = c->valueOf(attributeName);
        if (v != nullptr && *v == value) return owned[c->slot];
        c = c->next;
    } while (c != child);
    return nullptr;
}

XMLNodePtr XMLNode::findChildByAttributes(const std::vector<std::string>& names,
                                          const std::vector<std::string>& values) const {
    if (child == nullptr || names.size() != values.size()) return nullptr;
    const XMLNode* c = child;
    do {
        // With two empty lists nothing can fail, so the first child is returned; lists of
        // different lengths were refused above.
        bool all = true;
        for (size_t k = 0; k < names.size() && all; ++k) {
            const std::string* v = c->valueOf(names[k]);
            all = v != nullptr && *v == values[k];
        }
        if (all) return owned[c->slot];
        c = c->next;
    } while (c != child);
    return nullptr;
}

// ---- sorting ----

XMLNode* XMLNode::smallestByAttribute(XMLNode* start, std::string_view attribute,
                                      const std::string* onlyName) const {
    XMLNode* best = nullptr;
    const std::string* bestValue = nullptr;
    // Searches from start to the end of the list, so children already placed before start are left
    // out. Starting at child covers the whole ring, as the test comes after the step. The strict
    // comparison keeps the earliest of equal values, which are compared as text and not read as
    // numbers.
    XMLNode* n = start;
    do {
        if (onlyName == nullptr || (n->name && *n->name == *onlyName)) {
            const std::string* v = n->valueOf(attribute);
            if (v != nullptr && (best == nullptr || CodeUnits::compare(*v, *bestValue) < 0)) {
                best = n;
                bestValue = v;
            }
        }
        n = n->next;
    } while (n != child);
    return best;
}

void XMLNode::swap(XMLNode* a, XMLNode* b) {
    if (a == b) return;
    if (a->next == b && b->next == a) return;  // two in a ring: the cyclic order cannot change
    if (b->next == a) std::swap(a, b);
    // Neighbours need their own case, because the general exchange below would link each node to
    // itself. The order before, a, b, after becomes before, b, a, after. child is not adjusted, so
    // callers keep it out of the exchange.
    if (a->next == b) {
        XMLNode* before = a->prev;
        XMLNode* after = b->next;
        before->next = b;
        b->prev = before;
        b->next = a;
        a->prev = b;
        a->next = after;
        after->prev = a;
        return;
    }
    XMLNode* ap = a->prev;
    XMLNode* an = a->next;
    XMLNode* bp = b->prev;
    XMLNode* bn = b->next;
    b->prev = ap;
    b->next = an;
    ap->next = b;
    an->prev = b;
    a->prev = bp;
    a->next = bn;
    bp->next = a;
    bn->prev = a;
}

void XMLNode::sortChildrenByAttribute(std::string_view attribute, bool descending) {
    if (child != nullptr) {
        XMLNode* smallest = smallestByAttribute(child, attribute, nullptr);
        if (smallest != nullptr) {
            // Selection sort in which the smallest child is not moved but made the start of the
            // ring. For c, a, d, b that gives a, d, b, c; then b changes places with d, and c with
            // d. The last child falls into place, hence n - 2 rounds. Children without the
            // attribute end up last, and equal values may change their order.
            child = smallest;
            const int32_t n = countChildren();
            XMLNode* p = child->next;
            for (int32_t k = 0; k < n - 2; ++k) {
                XMLNode* m = smallestByAttribute(p, attribute, nullptr);
                if (m != nullptr && m != p) {
                    swap(m, p);
                    p = m->next;
                } else {
                    p = p->next;
                }
            }
        }
    }
    // Reversing the whole ring puts children without the attribute first. It happens even when no
    // child has the attribute and nothing was sorted.
    if (descending) reverseChildren();
}

void XMLNode::sortChildrenByNameAndAttribute(std::string_view attribute, bool descending) {
    if (child == nullptr) return;
    // One entry per child having a name and the attribute, in ascending order; equal names keep ring order.
    std::vector<const std::string*> names;
    const XMLNode* c = child;
    do {
        if (c->name && c->valueOf(attribute) != nullptr) {
            const std::string* entry = &*c->name;
            auto at = std::upper_bound(
                names.begin(), names.end(), entry,
                [](const std::string* x, const std::string* y) { return CodeUnits::compare(*x, *y) < 0; });
            names.insert(at, entry);
        }
        c = c->next;
    } while (c != child);
    if (names.empty()) return;
    // Only the names are reversed; within one name the attribute still ascends. From a2, b1, a1,
    // b2 (name and value) a descending sort gives b1, b2, a1, a2.
    if (descending) std::reverse(names.begin(), names.end());
    // The entries point into the children's names, which the swaps below do not change.
    const size_t m = names.size();
    XMLNode* first = smallestByAttribute(child, attribute, names[0]);
    if (first == nullptr) return;
    child = first;
    XMLNode* p = first->next;
    for (size_t k = 1; k + 1 < m; ++k) {
        XMLNode* found = smallestByAttribute(p, attribute, names[k]);
        if (found != nullptr && found != p) {
            swap(found, p);
            p = found->next;
        } else {
            p = p->next;
        }
    }
}

void XMLNode::reverseChildren() {
    if (child == nullptr) return;
    // Making the last child the first turns A, B, C, D, E into E, A, B, C, D; exchanging A with D
    // and B with C then gives E, D, C, B, A. One or two children need no exchange.
    child = child->prev;
    const int32_t n = countChildren();
    XMLNode* low = child->next;
    XMLNode* high = child->prev;
    for (int32_t k = 0; k < (n - 1) / 2; ++k) {
        // Both neighbours are noted first, as swap() changes the links they are read from.
        XMLNode* lowNext = low->next;
        XMLNode* highPrev = high->prev;
        swap(low, high);
        low = lowNext;
        high = highPrev;
    }
}

int32_t XMLNode::getHeight() const {
    int32_t height = 0;
    // Counts the ancestors, 0 for a node without a parent. For a removed node the first step goes
    // to its old parent, held by this pointer so that it cannot be freed during the walk.
    XMLNodePtr staleParent = stale ? stale->parent.lock() : nullptr;
    for (const XMLNode* p = stale ? staleParent.get() : parent; p != nullptr; p = p->parent) ++height;
    return height;
}

}  // namespace kavro::xml

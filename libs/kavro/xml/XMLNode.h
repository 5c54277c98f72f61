// XMLNode: one element of a document: name, text, attributes, an attached object and a ring of children.
//
// Ownership: nodes live in std::shared_ptr (XMLNodePtr; create them with std::make_shared). An element owns
// its children: it holds one shared pointer to each, so a child lives at least as long as its parent, and
// any caller may keep a node it obtained (by a lookup, a removal or a copy), change it and add it elsewhere.
// The parent, first-child and sibling links are plain back pointers inside that ownership and are never left
// dangling:
//   - removeChild hands the node back unchanged as far as its getters show: getParent, getNext and getPrev
//     still answer the old parent and neighbours (held weakly, so they answer null once those are gone);
//   - when an element is freed, every child still held elsewhere becomes a lone node without parent.
// The parser takes its elements, attribute lists and children lists from one arena per document (XMLArena),
// which is freed with the last of them; everything else uses the heap. Callers see no difference.
// addChild moves a node that another element holds; it refuses (does nothing for) the element itself and its
// ancestors, so no operation can build a cycle. Freeing, copying and comparing never recurse on depth.
//
// The children form a circular ring: from getChild(), getNext() leads through all children and back to the
// first; a node in no ring has next and prev pointing to itself.
//
// Names, values and texts are UTF-8; absent (std::nullopt) and empty differ. Every comparison and sort uses
// 16-bit code-unit order (kavro::util::CodeUnits), so "10" sorts before "9".
//
// Threads: no lock; one document is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kavro/xml/XMLArena.h"
#include "kavro/xml/XMLAttribute.h"
#include "kavro/xml/XMLObject.h"

namespace kavro::xml {

class XMLNode;
using XMLNodePtr = std::shared_ptr<XMLNode>;

class XMLNode final : public std::enable_shared_from_this<XMLNode> {
  public:
    using Pair = std::pair<std::string, std::optional<std::string>>;
    using Pairs = std::vector<Pair>;
    // The attributes in order; a parsed element keeps them in its document's arena.
    using AttributeList = std::vector<XMLAttribute, XMLArena::Allocator<XMLAttribute>>;

    // Element without a name.
    XMLNode();
    // Element with the name.
    explicit XMLNode(std::optional<std::string> name);
    // Deep copy: attributes, name, text, the attached object's Clone() and all descendants, in order. The
    // copy has no parent and no siblings.
    XMLNode(const XMLNode& source);
    // Deep copy of the source; a null source gives an element without a name.
    explicit XMLNode(const XMLNodePtr& source);
    XMLNode& operator=(const XMLNode&) = delete;
    ~XMLNode();

    // Code-unit comparison of the one-line texts (toString()).
    int32_t compareTo(const XMLNode& other) const;
    int32_t compareTo(std::string_view text) const;
    // True when the element's name equals the text (false without a name).
    bool equals(std::string_view name) const;
    // True when the one-line texts of both elements are equal.
    bool equals(const XMLNode& other) const;
    // The same for a shared node: false for null; compareTo treats null as the text null.
    bool equals(const XMLNodePtr& other) const { return other && equals(*other); }
    int32_t compareTo(const XMLNodePtr& other) const {
        return other ? compareTo(*other) : compareTo(std::string_view("null"));
    }

    // The element's own line of the text format, without a line feed: toString(0).
    std::string toString() const;
    // The element's own line indented two blanks per depth level (at most MAX_INDENT_DEPTH levels).
    std::string toString(int32_t depth) const;
    // Appends toString(depth) to out.
    void appendLine(std::string& out, int32_t depth) const;
    // Indentation stops growing at this depth, so writing a very deep tree stays linear in size.
    static constexpr int32_t MAX_INDENT_DEPTH = 32;

    const std::optional<std::string>& getName() const { return name; }
    const std::optional<std::string>& getData() const { return data; }
    const std::shared_ptr<XMLObject>& getObject() const { return object; }
    void setName(std::optional<std::string> newName) { name = std::move(newName); }
    void setData(std::optional<std::string> newData) { data = std::move(newData); }
    void setObject(std::shared_ptr<XMLObject> newObject) { object = std::move(newObject); }

    // A new list of (name, value) pairs in order; nullopt (not an empty list) when there is no attribute.
    std::optional<Pairs> getAttributes() const;
    // The attributes themselves, in order (no copy).
    const AttributeList& getAttributeList() const { return attributes; }
    // Value of the first attribute with this name; nullopt when there is none or its value is absent.
    std::optional<std::string> getAttribute(std::string_view name) const;
    // The same without a copy: null when there is none or its value is absent. Valid until the attribute
    // list changes.
    const std::string* getAttributeValue(std::string_view name) const;
    // An optional sign and decimal digits only, in range; else -2147483648.
    int32_t getIntAttribute(std::string_view name) const;
    // The same for 64 bits; else -9223372036854775808.
    int64_t getLongAttribute(std::string_view name) const;
    // A decimal floating-point number (surrounding blanks ignored); else 4.9E-324 (the smallest subnormal).
    double getDoubleAttribute(std::string_view name) const;
    // True only for exactly "true", "yes" or "y".
    bool getBooleanAttribute(std::string_view name) const;

    // Removes all attributes, then appends one per pair, in order.
    void setAttributes(const Pairs& pairs);
    // Replaces the first attribute with this name, at its position; never adds.
    void setAttribute(std::string_view name, std::optional<std::string> value);
    // Renames the first attribute with this name; nothing when there is none.
    void setAttributeName(std::string_view name, std::string newName);
    // Appends an attribute without looking for one of the same name.
    void addAttribute(std::string name, std::optional<std::string> value);
    // Appends one attribute per pair; nothing for nullopt.
    void addAttributes(const std::optional<Pairs>& pairs);
    // setAttribute when getAttribute(name) gives a value, else addAttribute (so an attribute of that name
    // whose value is absent gets a second one appended).
    void setOrAddAttribute(std::string_view name, std::optional<std::string> value);
    // Removes the first attribute with this name and returns its value; nullopt and no change when none.
    std::optional<std::string> removeAttribute(std::string_view name);

    // The parent link only (ownership does not change). REQUIRES: the parent outlives this node's use of it.
    void setParent(const XMLNodePtr& parent);
    XMLNodePtr getParent() const;
    XMLNodePtr getNext() const;
    XMLNodePtr getPrev() const;

    // With a child of this element: rotates the ring so that n comes first. With null: no children any more.
    // With another node: it becomes the only child (taken from the element that held it).
    void setChild(const XMLNodePtr& n);
    XMLNodePtr getChild() const;
    // Null without children; the last child for i < 0; else the child at position i, or null past the end.
    XMLNodePtr getChild(int32_t i) const;
    XMLNodePtr getLastChild() const { return getChild(-1); }
    // The children in ring order, from the first.
    std::vector<XMLNodePtr> getChildren() const;

    // Appends n as the last child.
    void addChild(const XMLNodePtr& n) { addChild(n, -1); }
    // Inserts n: first for i = 0, last for i < 0 or i at or past the end, else at position i. A node held by
    // another element is taken from it first; null, this element and its ancestors are refused.
    void addChild(const XMLNodePtr& n, int32_t i);
    // Removes n when it is a child of this element; nothing otherwise.
    void removeChild(const XMLNodePtr& n);
    XMLNodePtr removeChild(std::string_view name);
    XMLNodePtr removeChild(const char* name) { return removeChild(std::string_view(name)); }
    XMLNodePtr removeChild(int32_t i);
    XMLNodePtr removeFirstChild() { return removeChild(0); }
    XMLNodePtr removeLastChild() { return removeChild(-1); }
    XMLNodePtr removeChildByAttribute(std::string_view name, std::string_view value);

    // Position of n among the children; -1 when it is not one of them.
    int32_t indexOf(const XMLNodePtr& n) const;
    // The first child whose name equals the text.
    XMLNodePtr findChild(std::string_view name) const;
    // The first child whose attribute (first of that name) has exactly this value.
    XMLNodePtr findChildByAttribute(std::string_view name, std::string_view value) const;
    // The first child having, for every k, attribute names[k] with value values[k]; empty lists match the
    // first child. Null when the lists differ in length.
    XMLNodePtr findChildByAttributes(const std::vector<std::string>& names,
                                     const std::vector<std::string>& values) const;

    // Children with the attribute first, in ascending code-unit order of its value (stable among equal
    // values); descending reverses the whole ring afterwards.
    void sortChildrenByAttribute(std::string_view name, bool descending = false);
    // Orders children having a name and the attribute by name, then by value (see the source for the exact
    // placement rules); descending reverses the order of the names only.
    void sortChildrenByNameAndAttribute(std::string_view name, bool descending = false);
    void reverseChildren();

    int32_t countChildren() const { return static_cast<int32_t>(owned.size()); }
    // Number of ancestors.
    int32_t getHeight() const;

  private:
    friend class XMLTree;
    struct Stale;

    // Links n (a fresh, lone node) in as the last child without any checks. Used by the parser and copies.
    void appendNew(XMLNodePtr n);
    // Links n in before the ring node 'before' (the ring is not empty); does not touch child.
    void linkBefore(XMLNode* n, XMLNode* before);
    // Takes n out of the ring and the owned list; returns the owning pointer. REQUIRES: n is owned here.
    XMLNodePtr unlinkOwned(XMLNode* n, bool keepStale);
    // Drops every child (freeing those held nowhere else, without recursion).
    void releaseChildren();
    bool owns(const XMLNode* n) const;
    const std::string* valueOf(std::string_view name) const;
    XMLNode* smallestByAttribute(XMLNode* start, std::string_view attribute,
                                 const std::string* onlyName) const;
    void swap(XMLNode* a, XMLNode* b);
    void copyFrom(const XMLNode& source);
    XMLNodePtr self() const;

    AttributeList attributes;
    std::shared_ptr<XMLObject> object;
    XMLNode* parent = nullptr;
    XMLNode* child = nullptr;
    XMLNode* next;
    XMLNode* prev;
    std::optional<std::string> name;
    std::optional<std::string> data;

    // Ownership: owned holds every child of the ring (unordered); owner/slot locate this node in its owner.
    using OwnedList = std::vector<XMLNodePtr, XMLArena::Allocator<XMLNodePtr>>;
    OwnedList owned;
    XMLNode* owner = nullptr;
    size_t slot = 0;
    // The links a removed node still shows through its getters; null while the node is in a ring.
    std::unique_ptr<Stale> stale;
};

}  // namespace kavro::xml

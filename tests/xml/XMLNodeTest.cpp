/*
 * Exercises the node tree: the ring of siblings under a parent, moves between parents, lifetime,
 * sorting, attribute lists, typed getters and deep copies. Most ring tests build a small tree from
 * one-letter names, change it and read it back through order or values, so an expected text such
 * as "ACB" states the whole child list. The order helper also checks links, parents and the child
 * count, so a call that ignores its result is still a check. Nodes are shared pointers, but the
 * links to a parent or to former neighbours keep nothing alive, which is why some tests hold a
 * node beyond its tree's scope.
 */
#include "kavro/xml/XMLNode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kavro/xml/XMLTree.h"

using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLObject;
using kavro::xml::XMLTree;

namespace {

XMLNodePtr node(const std::string& name) {
    return std::make_shared<XMLNode>(name);
}

// Appends one child per character, so "ABC" gives p the children A, B and C in that order.
XMLNodePtr withChildren(const std::string& names) {
    auto parent = node("p");
    for (char c : names) parent->addChild(node(std::string(1, c)));
    return parent;
}

// Names of the children in ring order, after checking that next and prev agree both ways.
std::string order(const XMLNodePtr& parent) {
    std::string out;
    const XMLNodePtr first = parent->getChild();
    if (!first) return out;
    XMLNodePtr n = first;
    // Bounds the walk at 1000 nodes, so a damaged ring that never comes back to first cannot hang
    // the run.
    int guard = 0;
    do {
        EXPECT_EQ(n->getNext()->getPrev(), n) << "broken ring at " << *n->getName();
        EXPECT_EQ(n->getParent(), parent);
        out += n->getName().value_or("?");
        n = n->getNext();
    } while (n != first && ++guard < 1000);
    // Compares a child count with a text length, which works only while names are one character
    // long; an unnamed child also adds one, as "?".
    EXPECT_EQ(static_cast<size_t>(parent->countChildren()), out.size());
    return out;
}

// A null value leaves the attribute out altogether instead of adding it without a value; the
// values helper shows such a child as "-".
XMLNodePtr valued(const std::string& name, const std::optional<std::string>& value) {
    auto n = node(name);
    if (value) n->addAttribute("v", *value);
    return n;
}

// Joins the children as name=value pairs, for example "a=1,X=-", where "-" marks an attribute that
// is missing or null.
std::string values(const XMLNodePtr& parent) {
    std::string out;
    for (const auto& c : parent->getChildren()) {
        if (!out.empty()) out += ',';
        out += *c->getName() + "=" + c->getAttribute("v").value_or("-");
    }
    return out;
}

}  // namespace

TEST(XMLNodeTest, NewNodeIsLoneAndEmpty) {
    auto n = node("a");
    // A new node forms a ring of one: next and prev lead back to itself, not to null.
    EXPECT_EQ(n->getNext(), n);
    EXPECT_EQ(n->getPrev(), n);
    EXPECT_EQ(n->getParent(), nullptr);
    EXPECT_EQ(n->getChild(), nullptr);
    EXPECT_FALSE(n->getData());
    EXPECT_FALSE(std::make_shared<XMLNode>()->getName());
    EXPECT_FALSE(n->getAttributes()) << "no attributes is null, not an empty list";
}

TEST(XMLNodeTest, GetChildByIndex) {
    auto p = withChildren("ABC");
    // A negative index means the last child, so -1 and -7 both give C. An index equal to the count
    // or beyond it gives null and is not clamped.
    struct Case {
        int32_t index;
        const char* expected;
    } cases[] = {{-1, "C"}, {-7, "C"}, {0, "A"}, {1, "B"}, {2, "C"}, {3, nullptr}, {5, nullptr}};
    for (const auto& c : cases) {
        auto child = p->getChild(c.index);
        if (c.expected == nullptr)
            EXPECT_EQ(child, nullptr) << c.index;
        else
            EXPECT_EQ(*child->getName(), c.expected) << c.index;
    }
    EXPECT_EQ(node("x")->getChild(0), nullptr);
    EXPECT_EQ(*p->getLastChild()->getName(), "C");
}

TEST(XMLNodeTest, AddChildAtPositions) {
    // The index is the position the new node will have, so 1 puts n between A and B. Negative
    // indexes and those at or past the count append; on an empty parent, index 4 simply makes n
    // the first child.
    struct Case {
        int32_t index;
        const char* expected;
    } cases[] = {{-1, "ABCn"}, {0, "nABC"}, {1, "AnBC"}, {2, "ABnC"}, {3, "ABCn"}, {7, "ABCn"}};
    for (const auto& c : cases) {
        auto p = withChildren("ABC");
        p->addChild(node("n"), c.index);
        EXPECT_EQ(order(p), c.expected) << c.index;
    }
    auto empty = node("p");
    empty->addChild(node("n"), 4);
    EXPECT_EQ(order(empty), "n");
}

TEST(XMLNodeTest, RemoveChildren) {
    auto p = withChildren("ABC");
    auto a = p->getChild();
    auto b = a->getNext();
    p->removeChild(a);
    EXPECT_EQ(order(p), "BC");
    // The removed node still answers its old links.
    EXPECT_EQ(a->getNext(), b);
    EXPECT_EQ(a->getParent(), p);
    // With A gone the ring is BC, so index 1 now means C.
    EXPECT_EQ(*p->removeChild(1)->getName(), "C");
    EXPECT_EQ(order(p), "B");
    EXPECT_EQ(p->removeLastChild(), b);
    EXPECT_EQ(p->getChild(), nullptr);
    EXPECT_EQ(p->countChildren(), 0);
    EXPECT_EQ(p->removeFirstChild(), nullptr);

    auto q = withChildren("ABCB");
    // Removal by name takes the first match and leaves later ones: ABCB becomes ACB.
    EXPECT_EQ(*q->removeChild("B")->getName(), "B");
    EXPECT_EQ(order(q), "ACB");
    EXPECT_EQ(q->removeChild("Z"), nullptr);
    q->getChild(1)->addAttribute("k", "1");
    EXPECT_EQ(*q->removeChildByAttribute("k", "1")->getName(), "C");
    EXPECT_EQ(order(q), "AB");
}

TEST(XMLNodeTest, RemovingAStrangerOrTwiceChangesNothing) {
    auto p = withChildren("ABC");
    auto other = withChildren("XY");
    p->removeChild(other->getChild());
    EXPECT_EQ(order(p), "ABC");
    EXPECT_EQ(order(other), "XY");
    auto b = p->getChild(1);
    p->removeChild(b);
    // After the first removal b still answers p as its parent, so that link alone does not prove
    // membership. Trusting it here would unlink b a second time and could damage the ring of A and
    // C.
    p->removeChild(b);
    EXPECT_EQ(order(p), "AC");
    EXPECT_EQ(p->indexOf(b), -1);
    EXPECT_EQ(p->indexOf(other), -1);
    EXPECT_EQ(p->indexOf(p->getChild(1)), 1);
}

TEST(XMLNodeTest, RemovedNodeCanBeAddedElsewhereAndOutlivesItsParent) {
    XMLNodePtr b;
    {
        auto p = withChildren("ABC");
        b = p->getChild(1);
        p->removeChild(b);
    }
    // The old neighbours are gone: the links answer null instead of dangling.
    EXPECT_EQ(b->getParent(), nullptr);
    EXPECT_EQ(b->getNext(), nullptr);
    auto q = withChildren("X");
    // Adding b gives it a new parent and new neighbours, so the expired links from its old ring do
    // not matter.
    q->addChild(b);
    EXPECT_EQ(order(q), "XB");
}

TEST(XMLNodeTest, HeldChildOutlivesItsTree) {
    XMLNodePtr held;
    {
        XMLTree tree("<r><a><b/></a><c/></r>");
        held = tree.getRoot()->getChild();
    }
    EXPECT_EQ(held->getParent(), nullptr);
    // Unlike a node removed by hand, whose old next expires to null, a child whose parent was
    // freed ends up as a ring of one, although it had the sibling c.
    EXPECT_EQ(held->getNext(), held);
    EXPECT_EQ(order(held), "b");
}

TEST(XMLNodeTest, AddChildMovesANodeAndRefusesCycles) {
    auto p = withChildren("ABC");
    auto q = withChildren("XY");
    // No removal is needed first: addChild takes B out of p before linking it into q, so a node is
    // never in two rings.
    q->addChild(p->getChild(1));
    EXPECT_EQ(order(p), "AC");
    EXPECT_EQ(order(q), "XYB");
    auto x = q->getChild();
    // Either call would make x its own ancestor. Both are ignored without a partial change: x
    // gains no child and q keeps its order.
    x->addChild(q);  // q is x's parent
    x->addChild(x);
    EXPECT_EQ(x->countChildren(), 0);
    EXPECT_EQ(order(q), "XYB");
}

TEST(XMLNodeTest, SetChildRotatesOrClears) {
    auto p = withChildren("ABCD");
    // A node that is already a child becomes the start of the ring and the others follow in their
    // old cycle, so ABCD read from C is CDAB. A node from outside replaces all the children
    // instead, and null clears them.
    p->setChild(p->getChild(2));
    EXPECT_EQ(order(p), "CDAB");
    auto n = node("n");
    p->setChild(n);
    EXPECT_EQ(order(p), "n");
    p->setChild(nullptr);
    EXPECT_EQ(p->getChild(), nullptr);
    EXPECT_EQ(p->countChildren(), 0);
}

TEST(XMLNodeTest, ReverseChildren) {
    // Covers the empty ring, the ring of one, and both even and odd lengths; order then confirms
    // that prev was turned round along with next.
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {{"", ""}, {"A", "A"}, {"AB", "BA"}, {"ABC", "CBA"}, {"ABCD", "DCBA"}, {"ABCDE", "EDCBA"}};
    for (const auto& c : cases) {
        auto p = withChildren(c.before);
        p->reverseChildren();
        EXPECT_EQ(order(p), c.after) << c.before;
    }
}

TEST(XMLNodeTest, SortByAttributeUsesTextOrder) {
    auto p = node("p");
    for (const char* v : {"9", "10", "2"}) p->addChild(valued("n", v));
    p->addChild(valued("x", std::nullopt));
    // Values are compared as text, so "10" comes before "2". The child without the attribute goes
    // last, and descending order moves it to the front.
    p->sortChildrenByAttribute("v");
    EXPECT_EQ(values(p), "n=10,n=2,n=9,x=-");
    p->sortChildrenByAttribute("v", true);
    EXPECT_EQ(values(p), "x=-,n=9,n=2,n=10");
}

TEST(XMLNodeTest, SortByAttributeCodeUnitOrderAndStability) {
    auto p = node("p");
    // U+FF21 sorts after U+1F600 in code units (0xD83D < 0xFF21), though not in code points.
    for (const char* v : {"b", "\xEF\xBC\xA1", "B", "a", "\xF0\x9F\x98\x80", "a"})
        p->addChild(valued("n", v));
    // Taken before the sort, since the two children with value "a" look alike in the output and
    // only the pointer tells which one came first.
    auto firstA = p->getChild(3);
    p->sortChildrenByAttribute("v");
    EXPECT_EQ(values(p), "n=B,n=a,n=a,n=b,n=\xF0\x9F\x98\x80,n=\xEF\xBC\xA1");
    EXPECT_EQ(p->getChild(1), firstA) << "equal values keep their order";
    EXPECT_EQ(order(p), "nnnnnn");
}

TEST(XMLNodeTest, SortManyChildrenKeepsTheRing) {
    auto p = node("p");
    // 37 and 101 share no factor, so the values run through 0 to 100 in a scattered order (0, 37,
    // 74, 10 and so on) and start repeating after 101 children. The sort therefore meets both
    // disorder and duplicates.
    for (int i = 0; i < 200; ++i) p->addChild(valued("n", std::to_string((i * 37) % 101)));
    p->sortChildrenByAttribute("v");
    std::string last;
    for (const auto& c : p->getChildren()) {
        const std::string v = *c->getAttribute("v");
        EXPECT_LE(last, v);
        last = v;
    }
    // Called for its checks of links, parents and count; the returned names are all "n".
    order(p);
}

TEST(XMLNodeTest, SortByNameAndAttribute) {
    // Descending turns round the names only. Within one name the values still rise, so the second
    // case gives b=1,b=2 before a=1,a=3.
    struct Case {
        std::vector<std::pair<std::string, std::optional<std::string>>> children;
        bool descending;
        const char* expected;
    } cases[] = {
        {{{"b", "2"}, {"a", "3"}, {"b", "1"}, {"a", "1"}}, false, "a=1,a=3,b=1,b=2"},
        {{{"b", "2"}, {"a", "3"}, {"b", "1"}, {"a", "1"}}, true, "b=1,b=2,a=1,a=3"},
        // The last name entry is never placed: b1 stays behind the child without the attribute.
        {{{"X", std::nullopt}, {"b", "1"}, {"a", "1"}}, false, "a=1,X=-,b=1"},
        {{{"X", std::nullopt}}, false, "X=-"},
    };
    for (const auto& c : cases) {
        auto p = node("p");
        for (const auto& [name, value] : c.children) p->addChild(valued(name, value));
        p->sortChildrenByNameAndAttribute("v", c.descending);
        EXPECT_EQ(values(p), c.expected);
        order(p);
    }
}

TEST(XMLNodeTest, AttributesWithDuplicateNames) {
    auto n = node("e");
    n->addAttribute("a", "1");
    // addAttribute appends even when the name is already present. Reading, setting and removing
    // then act on the first entry, so the second value shows up only after the first is removed.
    n->addAttribute("a", "2");
    EXPECT_EQ(n->getAttribute("a"), "1");
    n->setAttribute("a", "3");
    EXPECT_EQ(n->getAttributes()->at(0).second, "3");
    EXPECT_EQ(n->getAttributes()->at(1).second, "2");
    EXPECT_EQ(n->removeAttribute("a"), "3");
    EXPECT_EQ(n->getAttribute("a"), "2");
    EXPECT_EQ(n->removeAttribute("zz"), std::nullopt);

    n->setAttribute("b", "x");
    EXPECT_EQ(n->getAttribute("b"), std::nullopt) << "setAttribute never adds";
    n->setOrAddAttribute("b", "x");
    n->setOrAddAttribute("b", "y");
    // The entries are the remaining a and a single b: the second setOrAddAttribute changed the
    // value in place.
    EXPECT_EQ(n->getAttributes()->size(), 2u);
    EXPECT_EQ(n->getAttribute("b"), "y");

    // An attribute with an absent value counts as missing, so a second one is appended.
    n->addAttribute("c", std::nullopt);
    n->setOrAddAttribute("c", "z");
    // Counts a, b and two entries named c; the first c still has no value and hides the "z" behind
    // it.
    EXPECT_EQ(n->getAttributes()->size(), 4u);
    EXPECT_EQ(n->getAttribute("c"), std::nullopt) << "lookups take the first";

    n->setAttributeName("b", "B");
    EXPECT_EQ(n->getAttribute("B"), "y");
    // Replaces the whole list, so the four earlier entries are gone. The null list added next
    // contributes nothing, and the final two are k and k2.
    n->setAttributes({{"k", "v"}});
    EXPECT_EQ(n->getAttributes()->size(), 1u);
    n->addAttributes(std::nullopt);
    n->addAttributes(XMLNode::Pairs{{"k2", std::nullopt}});
    EXPECT_EQ(n->getAttributes()->size(), 2u);
}

TEST(XMLNodeTest, IntAndLongGetters) {
    // The whole text must be an optional sign followed by ASCII digits; blanks, a decimal point or
    // a hex prefix make it fail. Range is judged per type, so 2147483648 fails as an int but reads
    // as a long.
    struct Case {
        const char* value;
        int32_t asInt;
        int64_t asLong;
    };
    // The lowest value of each type is also the failure answer, so a caller cannot tell
    // "-2147483648" read as an int from text that is no number.
    constexpr int32_t intFail = std::numeric_limits<int32_t>::min();
    constexpr int64_t longFail = std::numeric_limits<int64_t>::min();
    const Case cases[] = {
        {"12", 12, 12},
        {"+12", 12, 12},
        {"-12", -12, -12},
        {" 12", intFail, longFail},
        {"12 ", intFail, longFail},
        {"1.0", intFail, longFail},
        {"", intFail, longFail},
        {"+", intFail, longFail},
        {"-", intFail, longFail},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", intFail, 2147483648LL},
        {"-2147483648", intFail, -2147483648LL},
        {"\xD9\xA3", intFail, longFail},
        {"9223372036854775807", intFail, 9223372036854775807LL},
        {"9223372036854775808", intFail, longFail},
        {"-9223372036854775808", intFail, longFail},
        {"0x10", intFail, longFail},
    };
    for (const auto& c : cases) {
        auto n = node("e");
        n->addAttribute("a", c.value);
        EXPECT_EQ(n->getIntAttribute("a"), c.asInt) << c.value;
        EXPECT_EQ(n->getLongAttribute("a"), c.asLong) << c.value;
    }
    auto n = node("e");
    n->addAttribute("null", std::nullopt);
    EXPECT_EQ(n->getIntAttribute("missing"), intFail);
    EXPECT_EQ(n->getIntAttribute("null"), intFail);
    EXPECT_EQ(n->getLongAttribute("missing"), longFail);
}

TEST(XMLNodeTest, DoubleAndBooleanGetters) {
    // Failure is reported as the smallest positive double, which leaves zero and infinity free to
    // be real results.
    const double fail = 4.9e-324;
    // Blanks around the number are accepted here, unlike in the integer getters. Hex, a decimal
    // comma and words such as "Infinity" fail, but a decimal too large for a double is no failure:
    // 1e999 reads as infinity.
    struct Case {
        const char* value;
        double expected;
    } cases[] = {{" 1.5 ", 1.5},     {"1e3", 1000}, {"-0.5", -0.5},  {".5", 0.5},   {"5.", 5},
                 {"+2E-2", 0.02},    {"1,5", fail}, {"0x1p3", fail}, {"inf", fail}, {"nan", fail},
                 {"Infinity", fail}, {"", fail},    {"1e", fail},    {".", fail},   {"1e999", INFINITY}};
    for (const auto& c : cases) {
        auto n = node("e");
        n->addAttribute("a", c.value);
        EXPECT_EQ(n->getDoubleAttribute("a"), c.expected) << c.value;
    }
    // Numbers with hundreds of digits read by their value, whatever the sign of their exponent.
    const std::string zeros(400, '0');
    // Digits and exponent have to be weighed together, as neither alone shows the size. In "0.",
    // 400 zeros and "1e700", the 1 stands for 1e-401, so the value is 1e299; judging by the
    // exponent alone would give infinity.
    struct Long {
        std::string value;
        double expected;
    } longCases[] = {
        {"0." + zeros + "1", 0.0},
        {"-0." + zeros + "1", -0.0},
        {"1" + std::string(500, '0') + "e-10", INFINITY},
        {"-1" + std::string(500, '0') + "e-10", -INFINITY},
        {"1" + zeros, INFINITY},
        {"0." + zeros + "1e700", 1e299},
        {"1" + zeros + "e-600", 1e-200},
        {"00000" + zeros + ".5e-400", 0.0},
        {"1e99999999999999999999", INFINITY},
        {"1e-99999999999999999999", 0.0},
    };
    for (const Long& c : longCases) {
        auto n = node("e");
        n->addAttribute("a", c.value);
        const double read = n->getDoubleAttribute("a");
        EXPECT_EQ(read, c.expected) << c.value.substr(0, 40) << "... (" << c.value.size() << " characters)";
        // 0.0 and -0.0 compare equal, so the sign needs its own check: a tiny negative number must
        // come out as -0.0.
        EXPECT_EQ(std::signbit(read), std::signbit(c.expected)) << c.value.substr(0, 40);
    }
    EXPECT_EQ(node("e")->getDoubleAttribute("a"), fail);
    EXPECT_EQ(fail, std::numeric_limits<double>::denorm_min());

    // The match is exact and case-sensitive: "TRUE" and "true " with its trailing blank are false,
    // as is a missing attribute.
    struct Flag {
        const char* value;
        bool expected;
    } flags[] = {{"true", true}, {"yes", true}, {"y", true}, {"TRUE", false},
                 {"Yes", false}, {"1", false},  {"", false}, {"true ", false}};
    for (const auto& f : flags) {
        auto n = node("e");
        n->addAttribute("a", f.value);
        EXPECT_EQ(n->getBooleanAttribute("a"), f.expected) << f.value;
    }
    EXPECT_FALSE(node("e")->getBooleanAttribute("a"));
}

TEST(XMLNodeTest, FindChildren) {
    auto p = withChildren("ABAC");
    p->addChild(std::make_shared<XMLNode>());
    // The second A and C share id 7, but only A also has a kind. The single-attribute search must
    // therefore stop at the first match, and the search by two attributes must check both.
    p->getChild(2)->addAttribute("id", "7");
    p->getChild(2)->addAttribute("kind", "x");
    p->getChild(3)->addAttribute("id", "7");
    EXPECT_EQ(p->findChild("A"), p->getChild(0));
    EXPECT_EQ(p->findChild("null"), nullptr) << "unnamed children never match";
    EXPECT_EQ(p->findChildByAttribute("id", "7"), p->getChild(2));
    EXPECT_EQ(p->findChildByAttribute("id", "8"), nullptr);
    EXPECT_EQ(p->findChildByAttributes({"id", "kind"}, {"7", "x"}), p->getChild(2));
    // With no conditions the first child qualifies; an element without children still gives null.
    EXPECT_EQ(p->findChildByAttributes({}, {}), p->getChild(0));
    EXPECT_EQ(p->findChildByAttributes({"id", "kind"}, {"7"}), nullptr) << "lists of different length";
    EXPECT_EQ(node("e")->findChildByAttributes({}, {}), nullptr);
}

TEST(XMLNodeTest, EqualsAndCompare) {
    auto a = node("a");
    a->addAttribute("k", "1");
    auto b = node("a");
    // Comparing with a string looks at the name, while comparing with a node looks at the tag's
    // text, so two elements named a can still differ.
    EXPECT_TRUE(a->equals("a"));
    EXPECT_FALSE(std::make_shared<XMLNode>()->equals("null"));
    EXPECT_FALSE(a->equals(*b)) << "whole line, attributes included";
    b->addAttribute("k", "1");
    EXPECT_TRUE(a->equals(*b));
    EXPECT_EQ(a->compareTo(*b), 0);
    EXPECT_TRUE(a->equals(b));
    EXPECT_FALSE(a->equals(XMLNodePtr()));
    // A null node ranks after a real one.
    EXPECT_LT(a->compareTo(XMLNodePtr()), 0);
    // The order is that of the written tag: <a k="1"/> comes before "<b/>" because a precedes b,
    // and after "<a k" because that is only its beginning.
    EXPECT_LT(a->compareTo("<b/>"), 0);
    EXPECT_GT(a->compareTo("<a k"), 0);
}

TEST(XMLNodeTest, HeightCountsAncestors) {
    XMLTree tree("<a><b><c/></b></a>");
    auto c = tree.getRoot()->getChild()->getChild();
    EXPECT_EQ(tree.getRoot()->getHeight(), 0);
    // Each step up to a parent adds one: c to b to a makes 2, and the root has none.
    EXPECT_EQ(c->getHeight(), 2);
}

namespace {

// Counts clones in an integer owned by the test and shared by every clone, so one number covers a
// whole tree copy. That integer must outlive the objects pointing to it.
struct Counted : XMLObject {
    explicit Counted(int* clones) : clones(clones) {}
    std::shared_ptr<XMLObject> Clone() const override {
        ++*clones;
        return std::make_shared<Counted>(clones);
    }
    int* clones;
};

}  // namespace

TEST(XMLNodeTest, DeepCopyIsIndependent) {
    int clones = 0;
    XMLTree tree("<r a=\"1\"><x>t</x><y><z q=\"2\"/></y></r>");
    auto root = tree.getRoot();
    root->setObject(std::make_shared<Counted>(&clones));
    // The second object sits two levels down, on z, so a count of 2 shows that copying reaches
    // nested nodes and clones each object once.
    root->getChild(1)->getChild()->setObject(std::make_shared<Counted>(&clones));
    auto copy = std::make_shared<XMLNode>(*root);
    EXPECT_EQ(clones, 2);
    EXPECT_NE(copy->getObject(), root->getObject());
    EXPECT_EQ(XMLTree(copy).toString(), tree.toString());
    EXPECT_EQ(copy->getParent(), nullptr);
    // Both changes go to the copy, one in a child and one in a grandchild; the original's old
    // values show that neither level is shared.
    copy->getChild()->setData("changed");
    copy->getChild(1)->getChild()->setAttribute("q", "3");
    EXPECT_EQ(root->getChild()->getData(), "t");
    EXPECT_EQ(root->getChild(1)->getChild()->getAttribute("q"), "2");

    // A child's copy has no parent and no siblings.
    auto childCopy = std::make_shared<XMLNode>(root->getChild(1));
    EXPECT_EQ(childCopy->getNext(), childCopy);
    EXPECT_EQ(childCopy->getParent(), nullptr);
    // A null source gives an empty, unnamed node.
    EXPECT_FALSE(std::make_shared<XMLNode>(XMLNodePtr())->getName());
}

TEST(XMLNodeTest, DeepChainCopiesAndFreesWithoutRecursion) {
    auto top = node("a");
    XMLNode* at = top.get();
    // Builds a chain 200001 nodes deep. One nested call per level while copying or freeing it
    // could exhaust the call stack.
    for (int i = 0; i < 200000; ++i) {
        auto next = node("a");
        XMLNode* raw = next.get();
        // The local handle ends with this turn of the loop, so from here the parent's ownership
        // keeps the node alive and raw valid.
        at->addChild(next);
        at = raw;
    }
    auto copy = std::make_shared<XMLNode>(*top);
    EXPECT_EQ(copy->countChildren(), 1);
    EXPECT_EQ(copy->equals(*top), true);
    // Drops the last reference to the copied chain, so all its nodes are freed here; the next line
    // does the same for the original.
    copy.reset();
    top.reset();
}

TEST(XMLNodeTest, AddChildOfOwnChildMovesIt) {
    auto p = withChildren("ABCD");
    // The index applies once the node has been taken out: without A the ring is BCD, and position
    // 2 gives BCAD. Counting before removal would put A one place too early.
    p->addChild(p->getChild(0), 2);
    EXPECT_EQ(order(p), "BCAD");
    p->addChild(p->getChild(3));
    EXPECT_EQ(order(p), "BCAD");
    p->addChild(p->getChild(3), 0);
    EXPECT_EQ(order(p), "DBCA");
}

TEST(XMLNodeTest, SetChildTakesANodeFromAnotherElement) {
    auto p = withChildren("AB");
    auto q = withChildren("XYZ");
    auto y = q->getChild(1);
    // One call changes both rings: y leaves q, which closes up to XZ, and p loses A and B.
    p->setChild(y);
    EXPECT_EQ(order(p), "Y");
    EXPECT_EQ(order(q), "XZ");
    EXPECT_EQ(y->getParent(), p);
}

TEST(XMLNodeTest, IndentationStopsGrowingAtTheLimit) {
    auto n = node("e");
    // Each level is two blanks, so depth 3 gives six. Beyond MAX_INDENT_DEPTH the width stays at
    // twice the limit, and 50 further levels add nothing.
    EXPECT_EQ(n->toString(3), "      <e/>");
    EXPECT_EQ(n->toString(XMLNode::MAX_INDENT_DEPTH + 50),
              std::string(2 * XMLNode::MAX_INDENT_DEPTH, ' ') + "<e/>");
}

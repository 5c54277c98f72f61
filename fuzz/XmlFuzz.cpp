// Fuzz target for the XML text format: the parser, the writer and the entity functions must never crash or
// leak, and a parsed document must read back the same after it is written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/util/CodeUnits.h"
#include "kavro/xml/XMLTree.h"

using kavro::util::CodeUnits;
using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLTree;

namespace {

bool sameUnits(std::string_view a, std::string_view b) {
    return CodeUnits::toUtf16(a) == CodeUnits::toUtf16(b);
}

bool sameText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || sameUnits(*a, *b);
}

// The format reads back what it wrote only for names free of the characters that end or open a name, and
// for values that are present and do not begin with a line feed (the parser skips a line feed there).
bool writable(std::string_view name) {
    return !name.empty() && name.find_first_of(" <>/=\"\n") == std::string_view::npos;
}

bool roundTrips(const XMLNodePtr& root) {
    std::vector<XMLNode*> work{root.get()};
    while (!work.empty()) {
        XMLNode* n = work.back();
        work.pop_back();
        if (!n->getName() || !writable(*n->getName())) return false;
        for (const auto& a : n->getAttributeList()) {
            if (!writable(a.getName()) || !a.getValue()) return false;
            if (!a.getValue()->empty() && (*a.getValue())[0] == '\n') return false;
        }
        for (const auto& c : n->getChildren()) work.push_back(c.get());
    }
    return true;
}

// Structural equality, names by bytes, values and texts by code units; iterative.
bool sameTree(const XMLNodePtr& a, const XMLNodePtr& b) {
    std::vector<std::pair<XMLNodePtr, XMLNodePtr>> work{{a, b}};
    while (!work.empty()) {
        auto [x, y] = work.back();
        work.pop_back();
        if (x->getName() != y->getName() || !sameText(x->getData(), y->getData())) return false;
        const auto& ax = x->getAttributeList();
        const auto& ay = y->getAttributeList();
        if (ax.size() != ay.size()) return false;
        for (size_t i = 0; i < ax.size(); ++i)
            if (ax[i].getName() != ay[i].getName() || !sameText(ax[i].getValue(), ay[i].getValue()))
                return false;
        const auto cx = x->getChildren();
        const auto cy = y->getChildren();
        if (cx.size() != cy.size()) return false;
        for (size_t i = 0; i < cx.size(); ++i) work.emplace_back(cx[i], cy[i]);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Escaping is undone exactly, unit for unit (invalid bytes read as U+FFFD on both sides).
    const std::string escaped = XMLTree::addEntities(text);
    for (unsigned char c : escaped)
        if (c > 127) std::abort();
    const auto unescaped = XMLTree::parseEntities(escaped);
    if (!unescaped || !sameUnits(*unescaped, text)) std::abort();
    (void)XMLTree::parseEntities(text);

    XMLTree tree(text);
    const std::string written = tree.toString();
    if (!tree.getRoot()) {
        if (!written.empty()) std::abort();
        return 0;
    }
    XMLTree back(written);
    if (roundTrips(tree.getRoot())) {
        if (!back.getRoot() || !sameTree(tree.getRoot(), back.getRoot())) std::abort();
        if (back.toString() != written) std::abort();
    }

    XMLTree copy(tree);
    if (copy.toString() != written) std::abort();
    (void)tree.toVector();
    return 0;
}

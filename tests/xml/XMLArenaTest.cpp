#include "kavro/xml/XMLArena.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavro/xml/XMLTree.h"

using kavro::xml::XMLArena;
using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLTree;

// Pieces outlive the scope that handed them out, and each one frees only itself (the sanitizers report a
// leak or a double free otherwise), inside and outside a scope, in any order.
TEST(XMLArenaTest, PiecesOutliveTheirScopeAndAreFreedOneByOne) {
    std::vector<std::pair<void*, size_t>> pieces;
    {
        const XMLArena::Scope scope(100);
        for (size_t size : {1u, 16u, 100u, 3000u, 400000u, 24u})
            pieces.emplace_back(XMLArena::allocate(size), size);
    }
    pieces.emplace_back(XMLArena::allocate(40), 40);  // outside a scope: the heap
    for (auto& [piece, size] : pieces) std::memset(piece, 0x5A, size);
    for (size_t i = 0; i < pieces.size(); i += 2) XMLArena::deallocate(pieces[i].first, pieces[i].second);
    for (size_t i = 1; i < pieces.size(); i += 2) XMLArena::deallocate(pieces[i].first, pieces[i].second);
}

// A node kept from a parsed document stays whole after the document is gone, and can still change: a
// list grown after the parse moves to the heap.
TEST(XMLArenaTest, NodeKeptFromADroppedDocumentStaysUsable) {
    XMLNodePtr kept;
    {
        XMLTree tree("<a x=\"1\"><b y=\"2\" z=\"&amp;\">text</b><c/></a>");
        kept = tree.getRoot()->findChild("b");
        ASSERT_TRUE(kept);
    }
    EXPECT_EQ(kept->getAttribute("z"), "&");
    for (int i = 0; i < 50; ++i) kept->addAttribute("k" + std::to_string(i), std::string(40, 'v'));
    kept->addChild(std::make_shared<XMLNode>(std::string("d")));
    EXPECT_EQ(kept->getAttributeList().size(), 52u);
    EXPECT_EQ(*kept->getAttributeValue("k49"), std::string(40, 'v'));
    EXPECT_EQ(kept->getData(), "text");
    EXPECT_FALSE(kept->getParent());
}

// A document parsed on one thread may be copied, changed and freed on another.
TEST(XMLArenaTest, DocumentFreedOnAnotherThread) {
    std::string text = "<list>";
    for (int i = 0; i < 2000; ++i)
        text += "<item id=\"" + std::to_string(i) + "\" name=\"" + std::string(30, 'n') + "\"/>";
    text += "</list>";
    auto tree = std::make_unique<XMLTree>(text);
    const std::string written = tree->toString();
    std::string copied;
    std::thread other([&tree, &copied] {
        XMLTree copy(*tree);
        tree->getRoot()->getChild(7)->setAttribute("name", std::string("changed"));
        tree.reset();
        copied = copy.toString();
    });
    other.join();
    EXPECT_EQ(copied, written);
}

// An element with more attributes than fit in one block, and a text cut and broken at every length, free
// everything they took (the sanitizers check).
TEST(XMLArenaTest, LargeListsAndFailedParsesFreeTheirMemory) {
    std::string many = "<a";
    for (int i = 0; i < 5000; ++i) many += " k" + std::to_string(i) + "=\"v\"";
    many += "/>";
    EXPECT_EQ(XMLTree(many).getRoot()->getAttributeList().size(), 5000u);
    const std::string text = "<a x=\"1\"><b y=\"2\">t</b><c z=\"3\"/></a>";
    for (size_t n = 0; n <= text.size(); ++n) {
        (void)XMLTree(text.substr(0, n));
        (void)XMLTree(text.substr(0, n) + "\"q");  // cut inside a tag: the detected error, no root
    }
}

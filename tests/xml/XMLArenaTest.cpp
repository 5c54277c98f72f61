#include "kavro/xml/XMLArena.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kavro/xml/XMLTree.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

using kavro::xml::XMLArena;
using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLTree;

// What the address sanitizer knows of a piece of memory; nothing without it (the tests always run under it).
struct Memory {
    // Whether the heap block holding the address has been freed: the sanitizer's allocator keeps where each
    // freed block was freed while the block waits in its quarantine.
    static std::optional<bool> blockFreed(void* address) {
#if defined(__SANITIZE_ADDRESS__)
        void* frames[1];
        int thread = 0;
        return __asan_get_free_stack(address, frames, 1, &thread) > 0;
#else
        (void)address;
        return std::nullopt;
#endif
    }
    // Whether every byte may be used (none is poisoned).
    static std::optional<bool> usable(void* address, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
        return __asan_region_is_poisoned(address, size) == nullptr;
#else
        (void)address;
        (void)size;
        return std::nullopt;
#endif
    }
    // Whether every byte is poisoned, so any use of it is reported.
    static std::optional<bool> poisoned(void* address, size_t size) {
#if defined(__SANITIZE_ADDRESS__)
        for (size_t i = 0; i < size; ++i) {
            if (!__asan_address_is_poisoned(static_cast<char*>(address) + i)) return false;
        }
        return true;
#else
        (void)address;
        (void)size;
        return std::nullopt;
#endif
    }
};

// Pieces outlive the scope that handed them out, and do not overlap; each one freed is given up alone (the
// arena poisons it), and the arena's blocks go when its last piece goes, not before. A piece taken outside a
// scope comes from the heap and is freed at once.
TEST(XMLArenaTest, PiecesOutliveTheirScopeAndAreFreedOneByOne) {
    struct Piece {
        void* at;
        size_t size;
        unsigned char fill;
        bool freed = false;
    };
    std::vector<Piece> pieces;
    {
        const XMLArena::Scope scope(100);
        for (size_t size : {1u, 16u, 100u, 3000u, 400000u, 24u}) {
            pieces.push_back({XMLArena::allocate(size), size, static_cast<unsigned char>(0x41 + pieces.size())});
            std::memset(pieces.back().at, pieces.back().fill, size);
        }
    }
    Piece heap{XMLArena::allocate(40), 40, 0x7E};
    std::memset(heap.at, heap.fill, heap.size);

    // Every piece still in use is whole: usable, its own contents, its block alive.
    auto checkLiving = [&pieces](const std::string& when) {
        SCOPED_TRACE(when);
        for (size_t i = 0; i < pieces.size(); ++i) {
            const Piece& p = pieces[i];
            if (p.freed) continue;
            SCOPED_TRACE("piece " + std::to_string(i));
            EXPECT_NE(Memory::blockFreed(p.at), std::optional<bool>(true));
            const std::optional<bool> usable = Memory::usable(p.at, p.size);
            EXPECT_NE(usable, std::optional<bool>(false));
            if (usable == std::optional<bool>(false)) continue;  // reading it would end the run
            const auto* bytes = static_cast<const unsigned char*>(p.at);
            EXPECT_EQ(std::count(bytes, bytes + p.size, p.fill), static_cast<std::ptrdiff_t>(p.size));
        }
    };
    auto release = [&pieces](size_t i) {
        XMLArena::deallocate(pieces[i].at, pieces[i].size);
        pieces[i].freed = true;
        EXPECT_NE(Memory::poisoned(pieces[i].at, pieces[i].size), std::optional<bool>(false))
            << "every byte of freed piece " << i;
    };

    checkLiving("after the scope closed");
    XMLArena::deallocate(heap.at, heap.size);
    EXPECT_NE(Memory::blockFreed(heap.at), std::optional<bool>(false)) << "a heap piece is freed at once";
    checkLiving("after the heap piece was freed");
    for (size_t i = 0; i < pieces.size(); i += 2) release(i);
    checkLiving("after every other piece was freed");
    for (size_t i = 1; i + 2 < pieces.size(); i += 2) release(i);
    checkLiving("with one piece left");
    release(pieces.size() - 1);
    for (size_t i = 0; i < pieces.size(); ++i)
        EXPECT_NE(Memory::blockFreed(pieces[i].at), std::optional<bool>(false)) << "block of piece " << i;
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

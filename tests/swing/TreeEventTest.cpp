/*
 * Checks the text that a TreeEvent prints and that its getters return the constructor's arguments
 * unchanged.
 */
#include "kavro/swing/TreeEvent.h"

#include <gtest/gtest.h>

#include "kavro/swing/TreePanel.h"
#include "kavro/xml/XMLTree.h"

namespace kavro::swing {
namespace {

TEST(TreeEventTest, TextFormNamesTheIdTheElementAndThePanelState) {
    TreePanel panel("tree", 240);
    kavro::xml::XMLTree tree("<item name=\"a &amp; b\" k=\"1\"/>");
    struct Case {
        int32_t id;
        const char* name;
    };
    // Ids 0 and 9 lie on either side of the three named ids, so both must print as UNKNOWN_EVENT.
    const Case cases[] = {{0, "UNKNOWN_EVENT"},
                          {TreeEvent::MENU_TRIGGERED, "MENU_TRIGGERED"},
                          {TreeEvent::NODE_ACCESSED, "NODE_ACCESSED"},
                          {TreeEvent::NODE_EXPANDED, "NODE_EXPANDED"},
                          {9, "UNKNOWN_EVENT"}};
    for (const Case& c : cases) {
        const TreeEvent event(c.id, 5, -7, tree.getRoot(), &panel);
        // The source prints through its own toString(), so the expected text is taken from the
        // same element; the panel prints its state with the offset 240 given above.
        EXPECT_EQ(event.toString(), std::string("TreeEvent (id=") + c.name + ", x=5, y=-7, src=" +
                                        tree.getRoot()->toString() + ", panel=<tree tableOffset=\"240\"/>)");
    }
    // The bare 2 also pins the number behind NODE_ACCESSED.
    EXPECT_EQ(TreeEvent(2, 1, 2, nullptr, nullptr).toString(),
              "TreeEvent (id=NODE_ACCESSED, x=1, y=2, src=null, panel=null)");
}

TEST(TreeEventTest, Getters) {
    TreePanel panel("p");
    auto element = std::make_shared<kavro::xml::XMLNode>("e");
    const TreeEvent event(TreeEvent::MENU_TRIGGERED, 3, 4, element, &panel);
    EXPECT_EQ(event.getID(), 1);
    EXPECT_EQ(event.getX(), 3);
    EXPECT_EQ(event.getY(), 4);
    EXPECT_EQ(event.getSource(), element);
    EXPECT_EQ(event.getPanel(), &panel);
}

}  // namespace
}  // namespace kavro::swing

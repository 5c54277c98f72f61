#include "kavro/swing/TreePanel.h"

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <string>
#include <vector>

#include "SwingTestSupport.h"

namespace kavro::swing {
namespace {

using kavro::xml::XMLTree;
using test::attachObjects;
using test::click;
using test::doubleClick;
using test::pixel;
using test::RecordingListener;
using test::selectedLabels;
using test::sendMouse;
using test::shownRows;

using Rows = std::vector<std::string>;

// A panel showing a document whose elements carry flags (see attachObjects).
class TreePanelTest : public ::testing::Test {
  protected:
    // The tree member is refilled in place and handed over again, because setTree() is what makes
    // the panel drop the size it kept for the previous document. The TreeObjects go on first,
    // since an element without one is not expanded.
    void show(const char* text, int width = 400, int height = 200) {
        tree = XMLTree(text);
        attachObjects(tree);
        panel.setTree(&tree);
        panel.resize(width, height);
    }
    // y in the middle of a row; x in the label area of a depth-1 row.
    static int rowY(int row) { return 16 * row + 8; }
    // 60 is right of the depth-1 icon (x 22 to 37) and left of the default table offset 200, where
    // a press would start a drag.
    static constexpr int kLabelX = 60;

    // Declared before the panel, and so destroyed after it, because the panel keeps the address of
    // this tree.
    XMLTree tree;
    TreePanel panel{"p"};
};

TEST_F(TreePanelTest, ShownRowsFollowExpansionFilterAndAttachedObjects) {
    struct Case {
        const char* document;
        bool filtered;
        Rows rows;
    };
    // The element z is expected as "last" because label() prefers the "name" attribute to the
    // element name.
    const Case cases[] = {
        {"<r t=\"x\"><a/><b/></r>", false, {"r", "a", "b"}},
        {"<r t=\"c\"><a/><b/></r>", false, {"r"}},
        {"<r t=\"xh\"><a/></r>", true, {}},
        {"<r t=\"xh\"><a/></r>", false, {"r", "a"}},
        // Without a TreeObject an element takes a row but is never expanded.
        {"<r t=\"x\"><a t=\"n\"><c/></a><b/></r>", false, {"r", "a", "b"}},
        {"<r t=\"x\"><a t=\"n\"><c/></a><b/></r>", true, {"r", "a", "b"}},
        // A hidden element hides its whole subtree, visible descendants included.
        {"<r t=\"x\"><a t=\"xh\"><c/></a><b/></r>", true, {"r", "b"}},
        {"<r t=\"x\"><a t=\"xh\"><c/></a><b/></r>", false, {"r", "a", "c", "b"}},
        {"<r t=\"x\"><a t=\"x\"><a1/><a2 t=\"x\"><deep/></a2></a><b t=\"c\"><b1/></b><z name=\"last\"/></r>",
         false,
         {"r", "a", "a1", "a2", "deep", "b", "last"}},
        // Expanded without children, and collapsed with children, both take one row.
        {"<r t=\"x\"><a t=\"x\"/><b t=\"c\"><b1/></b></r>", false, {"r", "a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.document) + (c.filtered ? " filtered" : ""));
        // The filter stays set on the panel from one case to the next, so each case sets it again,
        // also to false.
        show(c.document);
        panel.setFiltered(c.filtered);
        EXPECT_EQ(shownRows(panel), c.rows);
        // The panel asks for no width, and for 16 pixels per row plus the top line: three rows
        // give 49, no rows give 1.
        EXPECT_EQ(panel.getPreferredSize(), QSize(0, 16 * static_cast<int>(c.rows.size()) + 1));
        EXPECT_EQ(panel.sizeHint(), panel.getPreferredSize());
    }
}

TEST_F(TreePanelTest, NoDocumentShowsNothingAndFindsNothing) {
    EXPECT_EQ(panel.getTree(), nullptr);
    EXPECT_EQ(panel.getNodeAtRow(0), nullptr);
    EXPECT_EQ(panel.getPreferredSize(), QSize(0, 1));
    EXPECT_TRUE(panel.getSelectedNodes().empty());
    EXPECT_TRUE(panel.getMergeableNodes().empty());
    EXPECT_EQ(panel.findNode("a"), nullptr);
    EXPECT_EQ(panel.findNodeByAttribute("a", "b"), nullptr);
    // These three calls have nothing to check afterwards; they only have to return when there is
    // no tree.
    panel.selectAllNodes(true);
    panel.expandAllNodes(true);
    panel.toggleSelectionRange(0, 5);

    // A tree that holds no document must give the same answers as no tree at all.
    XMLTree empty;
    panel.setTree(&empty);
    EXPECT_EQ(panel.getNodeAtRow(0), nullptr);
    EXPECT_EQ(panel.getPreferredSize(), QSize(0, 1));

    panel.resize(50, 40);
    // The picture starts out red, so white in every pixel proves that the panel fills its whole 50
    // by 40 area even without rows.
    const QImage image = test::paint(panel, -1, Qt::red);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ASSERT_EQ(pixel(image, x, y), QColor(Qt::white)) << x << "," << y;
}

TEST_F(TreePanelTest, GetNodeAtRowOutsideTheRowsIsNone) {
    show("<r t=\"x\"><a/></r>");
    // The document has rows 0 and 1, so -1 and 2 are the nearest invalid values on either side.
    EXPECT_EQ(panel.getNodeAtRow(-1), nullptr);
    EXPECT_EQ(panel.getNodeAtRow(2), nullptr);
    EXPECT_EQ(panel.getNodeAtRow(1), tree.getRoot()->getChild());
}

TEST_F(TreePanelTest, PreferredSizeIsKeptUntilRevalidated) {
    show("<r t=\"x\"><a/><b/></r>");
    EXPECT_EQ(panel.getPreferredSize().height(), 49);
    // Changing a TreeObject directly does not tell the panel. It keeps answering 49 (three rows)
    // until revalidate() makes it count again and find one row, 17. Code that changes the objects
    // itself has to make that call.
    TreeObject::of(tree.getRoot())->setExpanded(false);
    EXPECT_EQ(panel.getPreferredSize().height(), 49);
    panel.revalidate();
    EXPECT_EQ(panel.getPreferredSize().height(), 17);

    // Collapsing through the filter, setTree and toggling all revalidate.
    TreeObject::of(tree.getRoot())->setExpanded(true);
    // With "a" hidden the filter leaves r and b, 2 * 16 + 1 = 33. The root was expanded again
    // without a revalidate(), so 33 also shows that toggleFiltered() counts afresh.
    TreeObject::of(tree.getRoot()->getChild())->setVisible(false);
    panel.toggleFiltered();
    EXPECT_TRUE(panel.isFiltered());
    EXPECT_EQ(panel.getPreferredSize().height(), 33);
    panel.setFiltered(false);
    EXPECT_EQ(panel.getPreferredSize().height(), 49);
    XMLTree other("<x/>");
    panel.setTree(&other);
    EXPECT_EQ(panel.getPreferredSize().height(), 17);
}

TEST_F(TreePanelTest, ExpandAndSelectAllReachHiddenAndCollapsedElements) {
    // Here "a" is hidden and collapsed, and b has no TreeObject. The filter is on while everything
    // is expanded, which shows that the walk covers all elements and not just the shown rows.
    show("<r t=\"c\"><a t=\"ch\"><a1/></a><b t=\"n\"/></r>");
    panel.setFiltered(true);
    panel.expandAllNodes(true);
    EXPECT_EQ(shownRows(panel), (Rows{"r", "b"}));
    panel.setFiltered(false);
    // a1 shows as soon as the filter is off, so "a" was expanded while it was hidden. Four rows
    // give 4 * 16 + 1 = 65.
    EXPECT_EQ(shownRows(panel), (Rows{"r", "a", "a1", "b"}));
    EXPECT_EQ(panel.getPreferredSize().height(), 65);

    panel.selectAllNodes(true);
    // b is missing because the selected state lives in the TreeObject, and b has none.
    EXPECT_EQ(selectedLabels(panel), (Rows{"r", "a", "a1"}));
    panel.expandAllNodes(false);
    EXPECT_EQ(shownRows(panel), (Rows{"r"}));
    // Selected or expanded, in document order.
    TreeObject::of(tree.findNode("a1"))->setSelected(false);
    // Now r is expanded but not selected, "a" is selected but collapsed, and a1 is neither. Either
    // state alone is enough to be returned, so r and "a" are expected.
    TreeObject::of(tree.findNode("r"))->setSelected(false);
    TreeObject::of(tree.findNode("r"))->setExpanded(true);
    std::vector<std::string> mergeable;
    for (const auto& element : panel.getMergeableNodes()) mergeable.push_back(test::label(element));
    EXPECT_EQ(mergeable, (Rows{"r", "a"}));
}

TEST_F(TreePanelTest, GetSelectedNodesClearsOnlyWhenAsked) {
    show("<r t=\"xs\"><a t=\"s\"/><b/><c t=\"su\"/></r>");
    // selectedLabels() passes false and leaves the selection alone, while the call without an
    // argument below takes the nodes and clears them. The element c counts although it is not
    // selectable.
    EXPECT_EQ(selectedLabels(panel), (Rows{"r", "a", "c"}));
    const auto taken = panel.getSelectedNodes();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0], tree.getRoot());
    EXPECT_TRUE(selectedLabels(panel).empty());
}

TEST_F(TreePanelTest, FindsDelegateToTheDocument) {
    show("<r t=\"x\"><a k=\"1\"/><b k=\"2\"/></r>");
    // The panel has to hand out the tree's own element, not a copy of it, since callers change
    // what they find.
    EXPECT_EQ(panel.findNode("b"), tree.findNode("b"));
    EXPECT_EQ(panel.findNodeByAttribute("k", "2"), tree.findNode("b"));
    EXPECT_EQ(panel.findNodeByAttribute("k", "3"), nullptr);
}

// Selection by mouse: rows r, a, b, c, d (0 to 4), all at depth 1 but the root.
class TreePanelSelectionTest : public TreePanelTest {
  protected:
    void SetUp() override { show("<r t=\"x\"><a/><b/><c/><d t=\"u\"/></r>"); }
    void press(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        click(panel, kLabelX, rowY(row), Qt::LeftButton, modifiers);
    }
};

TEST_F(TreePanelSelectionTest, PlainShiftAndCtrlPresses) {
    // One press and the labels expected to be selected right after it. The steps of a case build
    // on each other through the selection and the anchor row.
    struct Step {
        int row;
        Qt::KeyboardModifiers modifiers;
        Rows selected;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // A plain press selects its row alone and sets the anchor. Shift replaces the selection with
    // the rows from the anchor to the pressed one and leaves the anchor in place: after 1 and
    // shift 3, shift 2 gives rows 1 and 2. Ctrl flips one row and moves the anchor there, even
    // when it deselects.
    const Case cases[] = {
        {"plain", {{1, none, {"a"}}, {3, none, {"c"}}}},
        {"shift range from the anchor", {{1, none, {"a"}}, {3, Qt::ShiftModifier, {"a", "b", "c"}}}},
        {"shift upwards", {{3, none, {"c"}}, {0, Qt::ShiftModifier, {"r", "a", "b", "c"}}}},
        {"shift keeps the anchor",
         {{1, none, {"a"}}, {3, Qt::ShiftModifier, {"a", "b", "c"}}, {2, Qt::ShiftModifier, {"a", "b"}}}},
        {"shift on the anchor selects nothing", {{2, none, {"b"}}, {2, Qt::ShiftModifier, {}}}},
        {"ctrl adds", {{1, none, {"a"}}, {3, Qt::ControlModifier, {"a", "c"}}}},
        {"ctrl on a selected row deselects it and makes it the anchor",
         {{1, none, {"a"}},
          {3, Qt::ControlModifier, {"a", "c"}},
          {1, Qt::ControlModifier, {"c"}},
          {2, Qt::ShiftModifier, {"a", "b"}}}},
        {"shift wins over ctrl",
         {{1, none, {"a"}}, {2, Qt::ShiftModifier | Qt::ControlModifier, {"a", "b"}}}},
        {"a non-selectable element is still selected", {{4, none, {"d"}}}},
        {"a press below the last row changes nothing",
         {{1, none, {"a"}}, {7, none, {"a"}}, {7, Qt::ShiftModifier, {"a"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        panel.selectAllNodes(false);
        press(0);  // the anchor back at row 0
        // The press at row 0 has also selected r, so the selection is emptied again before the
        // steps run.
        panel.selectAllNodes(false);
        for (const Step& step : c.steps) {
            press(step.row, step.modifiers);
            EXPECT_EQ(selectedLabels(panel), step.selected) << "after row " << step.row;
        }
    }
}

TEST_F(TreePanelSelectionTest, ToggleSelectionRangeIncludesBothEnds) {
    // The ends may come in either order: 3 and 1 flip rows 1 to 3, which are a, b and c.
    panel.toggleSelectionRange(3, 1);
    EXPECT_EQ(selectedLabels(panel), (Rows{"a", "b", "c"}));
    // Row 9 does not exist, so rows 2 to 4 are flipped: b and c go off, d comes on, and "a" stays
    // selected.
    panel.toggleSelectionRange(2, 9);
    EXPECT_EQ(selectedLabels(panel), (Rows{"a", "d"}));
    // Equal ends flip nothing. This is also why a shift press on the anchor row leaves the
    // selection empty.
    panel.toggleSelectionRange(1, 1);
    EXPECT_EQ(selectedLabels(panel), (Rows{"a", "d"}));
}

TEST_F(TreePanelSelectionTest, AnElementWithoutTreeObjectCannotBeSelected) {
    tree.findNode("b")->setObject(nullptr);
    press(2);
    EXPECT_TRUE(selectedLabels(panel).empty());
    press(1);
    // The ctrl press cannot select b, yet it still moves the anchor to row 2. The shift press
    // below relies on that: starting from row 1 it would have selected "a" as well.
    press(2, Qt::ControlModifier);
    EXPECT_EQ(selectedLabels(panel), (Rows{"a"}));
    press(3, Qt::ShiftModifier);  // from anchor 2: rows 2 and 3
    EXPECT_EQ(selectedLabels(panel), (Rows{"c"}));
}

// Another kind of attached object counts as none.
class OtherObject : public kavro::xml::XMLObject {
  public:
    // Overrides the base class's Clone(); the class has no state, so a new object is a full copy.
    std::shared_ptr<kavro::xml::XMLObject> Clone() const override { return std::make_shared<OtherObject>(); }
};

TEST_F(TreePanelSelectionTest, AnotherKindOfAttachedObjectCountsAsNone) {
    tree.findNode("b")->setObject(std::make_shared<OtherObject>());
    EXPECT_EQ(TreeObject::of(tree.findNode("b")), nullptr);
    press(2);
    EXPECT_TRUE(selectedLabels(panel).empty());
    // Expanding and painting must also pass over the foreign object without treating it as a
    // TreeObject.
    panel.expandAllNodes(true);
    panel.resize(400, 100);
    test::paint(panel);
}

TEST_F(TreePanelTest, ToggleBoxHitArea) {
    // Row 1 is "a" at depth 1 (icon left edge 22), row 2 is "b1" at depth 2 (icon left edge 41).
    struct Case {
        int row;
        int x;
        int ry;  // (y - 1) % 16
        bool toggles;
    };
    // The box is 9 pixels square and starts 16 pixels left of the icon: x 6 to 14 in row 1, x 25
    // to 33 in row 2, and ry 5 to 13 in both. The cases take its corners and the pixels just
    // outside. The last one presses in row 2 where the box of a depth-1 row would be, which must
    // do nothing.
    const Case cases[] = {
        {1, 6, 5, true},    {1, 5, 5, false},  {1, 14, 13, true}, {1, 15, 9, false}, {1, 6, 4, false},
        {1, 14, 14, false}, {1, 10, 9, true},  {1, 21, 9, false}, {2, 25, 5, true},  {2, 33, 13, true},
        {2, 24, 9, false},  {2, 34, 9, false}, {2, 14, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " x " + std::to_string(c.x) + " ry " +
                     std::to_string(c.ry));
        // A toggle changes the rows below it, so every case starts from a fresh document.
        show("<r t=\"x\"><a t=\"x\"><b1 t=\"c\"><b2/></b1></a></r>");
        // Looked up before the click, because collapsing or expanding can change which element a
        // row number means.
        const auto element = panel.getNodeAtRow(c.row);
        const bool before = TreeObject::of(element)->isExpanded();
        const int heightBefore = panel.getPreferredSize().height();
        click(panel, c.x, 16 * c.row + 1 + c.ry);
        // With a toggle the state must flip, otherwise it must stay. "a" starts expanded, so true
        // != true expects false; b1 starts collapsed, so false != true expects true.
        EXPECT_EQ(TreeObject::of(element)->isExpanded(), before != c.toggles);
        // The toggle revalidates at once; other presses left of the icon select nothing.
        EXPECT_EQ(panel.getPreferredSize().height() != heightBefore, c.toggles);
        // Even x 21, the last pixel before the depth-1 icon, must not select the row.
        EXPECT_TRUE(selectedLabels(panel).empty());
    }
}

TEST_F(TreePanelTest, ToggleBoxWorksWithoutChildrenOrExpandable) {
    show("<r t=\"x\"><a/></r>");
    const auto a = tree.findNode("a");
    click(panel, 10, 16 + 1 + 8);
    EXPECT_TRUE(TreeObject::of(a)->isExpanded());
    EXPECT_FALSE(TreeObject::of(a)->isExpandable());
    EXPECT_EQ(shownRows(panel), (Rows{"r", "a"}));
}

TEST_F(TreePanelTest, CollapsingTheRootByItsElementLeavesOneRow) {
    show("<r t=\"x\"><a/><b/></r>");
    TreeObject::of(tree.getRoot())->toggleExpanded();
    // The toggle went through the TreeObject, so the panel has to be told before its size is read.
    panel.revalidate();
    EXPECT_EQ(shownRows(panel), (Rows{"r"}));
    EXPECT_EQ(panel.getPreferredSize().height(), 17);
}

TEST_F(TreePanelTest, DoubleClickSendsOneNodeAccessedAfterSelecting) {
    show("<r t=\"x\"><a/><b/></r>");
    RecordingListener listener;
    panel.addTreeListener(&listener);
    doubleClick(panel, kLabelX, rowY(2));
    // The sequence contains two presses, but only the double-click press may report; the first
    // press merely selects the row.
    ASSERT_EQ(listener.ids, (std::vector<int32_t>{TreeEvent::NODE_ACCESSED}));
    EXPECT_EQ(listener.sources[0], tree.findNode("b"));
    // Listeners get the position in panel coordinates, here 60 and 16 * 2 + 8 = 40.
    EXPECT_EQ(listener.positions[0], std::make_pair(kLabelX, rowY(2)));
    EXPECT_EQ(selectedLabels(panel), (Rows{"b"}));

    // A double click on the toggle box toggles twice and still reports; one below the rows reports none.
    doubleClick(panel, 10, 16 + 1 + 8);
    // "a" starts collapsed, so two toggles bring it back to collapsed.
    EXPECT_FALSE(TreeObject::of(tree.findNode("a"))->isExpanded());
    doubleClick(panel, kLabelX, rowY(9));
    ASSERT_EQ(listener.ids.size(), 3u);
    EXPECT_EQ(listener.sources[1], tree.findNode("a"));
    EXPECT_EQ(listener.sources[2], nullptr);
    // Single presses of any kind never report NODE_ACCESSED.
    click(panel, kLabelX, rowY(1), Qt::LeftButton, Qt::ShiftModifier);
    EXPECT_EQ(listener.ids.size(), 3u);
}

TEST_F(TreePanelTest, MiddleAndRightPressesTriggerTheMenuWithoutSelecting) {
    show("<r t=\"x\"><a t=\"s\"/><b/></r>");
    RecordingListener listener;
    panel.addTreeListener(&listener);
    click(panel, kLabelX, rowY(2), Qt::RightButton);
    click(panel, 30, rowY(0), Qt::MiddleButton);
    // The three rows end at y 48, so this press meets no row. The menu event is still sent, with a
    // null source, and listeners must be ready for that.
    click(panel, 10, 200, Qt::RightButton);
    click(panel, kLabelX, rowY(1), Qt::BackButton);
    // Four presses but three events: the back button reports nothing.
    EXPECT_EQ(listener.ids, (std::vector<int32_t>(3, TreeEvent::MENU_TRIGGERED)));
    ASSERT_EQ(listener.sources.size(), 3u);
    EXPECT_EQ(listener.sources[0], tree.findNode("b"));
    EXPECT_EQ(listener.sources[1], tree.getRoot());
    EXPECT_EQ(listener.texts[2],
              "TreeEvent (id=MENU_TRIGGERED, x=10, y=200, src=null, panel=<p tableOffset=\"200\"/>)");
    EXPECT_EQ(selectedLabels(panel), (Rows{"a"}));
}

TEST_F(TreePanelTest, PressesAtTheTableOffsetOnlyStartADrag) {
    show("<r t=\"x\"><a/><b/></r>");
    RecordingListener listener;
    panel.addTreeListener(&listener);
    for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
        // x 200 is the offset itself and already belongs to the table side, so neither selection
        // nor menu may react there.
        click(panel, 200, rowY(1), button);
        sendMouse(panel, QEvent::MouseButtonDblClick, 250, rowY(1), button);
    }
    EXPECT_TRUE(listener.ids.empty());
    EXPECT_TRUE(selectedLabels(panel).empty());

    sendMouse(panel, QEvent::MouseButtonPress, 250, rowY(1));
    sendMouse(panel, QEvent::MouseMove, 230, rowY(1));
    // The new offset is the offset at the press plus the distance moved: 200 + (230 - 250) = 180.
    EXPECT_EQ(panel.getTableOffset(), 180);
    sendMouse(panel, QEvent::MouseMove, 10, rowY(1));  // below the minimum
    // 200 + (10 - 250) would be -40, so the minimum of 150 holds it.
    EXPECT_EQ(panel.getTableOffset(), 150);
    sendMouse(panel, QEvent::MouseMove, 300, rowY(1));
    // Still counted from the press and not from the clamped 150: 200 + (300 - 250) = 250.
    EXPECT_EQ(panel.getTableOffset(), 250);
    sendMouse(panel, QEvent::MouseButtonRelease, 300, rowY(1));
    // sendMouse() reports the left button as held during a move, so it is the release before this
    // that must have ended the drag.
    sendMouse(panel, QEvent::MouseMove, 390, rowY(1));
    EXPECT_EQ(panel.getTableOffset(), 250);
    // A drag that starts left of the offset moves nothing.
    sendMouse(panel, QEvent::MouseButtonPress, 100, rowY(1));
    sendMouse(panel, QEvent::MouseMove, 300, rowY(1));
    EXPECT_EQ(panel.getTableOffset(), 250);
}

TEST_F(TreePanelTest, TableOffsetLimits) {
    EXPECT_EQ(TreePanel("q").getTableOffset(), 200);
    // The constructor stores the offset unchecked.
    EXPECT_EQ(TreePanel("q", 20).getTableOffset(), 20);
    EXPECT_EQ(panel.getMinTableOffset(), 150);
    panel.setTableOffset(100);
    // A value under the minimum is raised to it, not refused.
    EXPECT_EQ(panel.getTableOffset(), 150);
    panel.setTableOffset(200);
    // Raising the minimum above the current 200 pulls the offset up to 300 at once. Lowering it
    // again leaves the offset alone and only allows smaller values later, such as 120.
    panel.setMinTableOffset(300);
    EXPECT_EQ(panel.getTableOffset(), 300);
    panel.setMinTableOffset(100);
    EXPECT_EQ(panel.getTableOffset(), 300);
    panel.setTableOffset(120);
    EXPECT_EQ(panel.getTableOffset(), 120);
}

TEST_F(TreePanelTest, StateTextRoundTrip) {
    EXPECT_EQ(panel.toString(), "<p tableOffset=\"200\"/>");
    struct Case {
        const char* text;
        int32_t offset;
    };
    // The element name is ignored. A missing or unreadable offset, such as one with a leading
    // space, falls back to the minimum of 150, and 99 is raised to it. Text without an element
    // changes nothing.
    const Case cases[] = {
        {"<x tableOffset=\"250\"/>", 250},
        {"<p tableOffset=\"abc\"/>", 150},
        {"<p/>", 150},
        {"<p tableOffset=\"99\"/>", 150},
        {"<p tableOffset=\" 260\"/>", 150},
        {"no element", 410},
        {"<p tableOffset=\"270\">\n<q/>\n</p>", 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 410 is expected by no case but the one without an element, so only an untouched offset
        // can give it.
        panel.setTableOffset(410);
        panel.fromString(c.text);
        EXPECT_EQ(panel.getTableOffset(), c.offset);
    }
    panel.setTableOffset(321);
    TreePanel other("other");
    other.fromString(panel.toString());
    EXPECT_EQ(other.getTableOffset(), 321);
    // Only the offset travels with the text; the panel keeps its own name.
    EXPECT_EQ(other.toString(), "<other tableOffset=\"321\"/>");
}

TEST_F(TreePanelTest, ListenersInOrderDuplicatesAndRemoval) {
    show("<r t=\"x\"><a/></r>");
    std::vector<std::string> calls;
    struct Named : TreeListener {
        // Both listeners write to the same list, so it records the order of the calls across them.
        Named(std::vector<std::string>& calls, std::string name) : calls(calls), name(std::move(name)) {}
        void handleTreeEvent(const TreeEvent&) override { calls.push_back(name); }
        std::vector<std::string>& calls;
        std::string name;
    };
    Named one(calls, "one"), two(calls, "two");
    panel.addTreeListener(&one);
    panel.addTreeListener(nullptr);
    panel.addTreeListener(&two);
    panel.addTreeListener(&one);
    click(panel, kLabelX, rowY(1), Qt::RightButton);
    // Adding a listener twice gets it called twice, and the null pointer added in between is
    // ignored.
    EXPECT_EQ(calls, (Rows{"one", "two", "one"}));
    calls.clear();
    panel.removeTreeListener(&one);
    panel.removeTreeListener(nullptr);
    click(panel, kLabelX, rowY(1), Qt::RightButton);
    // Removing takes out the first matching entry only, so the later entry of "one" remains, after
    // "two".
    EXPECT_EQ(calls, (Rows{"two", "one"}));
}

TEST_F(TreePanelTest, AListenerRemovedDuringDeliveryIsNotCalled) {
    show("<r/>");
    auto later = std::make_unique<RecordingListener>();
    struct Remover : TreeListener {
        void handleTreeEvent(const TreeEvent& e) override {
            // The entry has to leave the panel before the object is destroyed. The panel in turn
            // must look at its current list before each call: a plain copy made at the start of
            // the delivery would lead it to the destroyed listener.
            e.getPanel()->removeTreeListener(victim->get());
            victim->reset();
        }
        std::unique_ptr<RecordingListener>* victim = nullptr;
    } remover;
    remover.victim = &later;
    // The remover is added first so that it runs before the listener it removes.
    panel.addTreeListener(&remover);
    panel.addTreeListener(later.get());
    click(panel, 30, rowY(0), Qt::RightButton);
    // A null pointer here proves that the remover ran, so the delivery really did go on past a
    // listener that was gone.
    EXPECT_EQ(later, nullptr);
}

TEST_F(TreePanelTest, AListenerMayRemoveItselfWhileCalled) {
    show("<r/>");
    struct Once : TreeListener {
        void handleTreeEvent(const TreeEvent& e) override {
            ++calls;
            // This shortens the list while the panel is going through it.
            e.getPanel()->removeTreeListener(this);
        }
        int calls = 0;
    } once;
    RecordingListener after;
    panel.addTreeListener(&once);
    panel.addTreeListener(&after);
    click(panel, 30, rowY(0), Qt::RightButton);
    click(panel, 30, rowY(0), Qt::RightButton);
    EXPECT_EQ(once.calls, 1);
    // The listener behind the removed one must not be skipped during that first delivery, so it
    // counts both clicks.
    EXPECT_EQ(after.ids.size(), 2u);
}

// Painting: row geometry in panel coordinates (the row's tree part is drawn from x = 3).
TEST_F(TreePanelTest, PaintsIconsLabelsAndHighlight) {
    show("<r t=\"x\"><a t=\"s\"/><b t=\"su\"/><c t=\"x\"><c1/></c></r>", 400, 100);
    const QImage image = test::paint(panel);
    const auto& folders = TreeObject::FOLDER_ICONS();
    // Icon blocks: root (expanded) at x 3, a at x 22 (paper), c at 22 (open folder).
    const struct {
        int x, row;
        const QImage* icon;
    } icons[] = {{3, 0, &folders[1]}, {22, 1, &folders[2]}, {22, 3, &folders[1]}, {41, 4, &folders[2]}};
    for (const auto& expected : icons) {
        const QImage block = image.copy(expected.x, 16 * expected.row + 1, 16, 16);
        // The icon is converted to the format of the painted picture, so that only the pixels
        // decide the comparison.
        EXPECT_EQ(block, expected.icon->convertToFormat(QImage::Format_RGB32)) << "row " << expected.row;
    }
    // Highlight from x + 18 (panel x 40) for a, selectable; none for b, not selectable.
    EXPECT_EQ(pixel(image, 40, 16 + 1 + 2), QColor(223, 223, 223));
    EXPECT_EQ(pixel(image, 40, 16 + 1 + 15), QColor(223, 223, 223));
    EXPECT_EQ(pixel(image, 40, 16 + 1 + 1), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 40, 32 + 1 + 2), QColor(Qt::white));
    // The label is drawn in black from x + 21 (panel x 43).
    const QImage labelArea = image.copy(43, 17, 20, 16);
    bool black = false;
    for (int y = 0; y < labelArea.height(); ++y)
        for (int x = 0; x < labelArea.width(); ++x) black |= labelArea.pixelColor(x, y).red() < 60;
    EXPECT_TRUE(black);
    // The top line of the panel belongs to no row.
    for (int x = 0; x < image.width(); ++x) ASSERT_EQ(pixel(image, x, 0), QColor(Qt::white)) << x;
}

TEST_F(TreePanelTest, OwnIconAndBackgroundColour) {
    // The colour of b has only two parts and cannot be read, so that row must stay white.
    show("<r t=\"x\"><a BackgroundColor=\"10,200,30\"/><b BackgroundColor=\"10,200\"/></r>", 300, 60);
    QImage own(16, 16, QImage::Format_RGB32);
    own.fill(QColor(1, 2, 3));
    TreeObject::of(tree.getRoot())->setIcon(own);
    const QImage image = test::paint(panel);
    // The root is expanded, but its own icon takes the place of the open folder.
    EXPECT_EQ(image.copy(3, 1, 16, 16), own);
    // Fill (x + 18, 2) sized (W - x - 21) x 14 in row coordinates, W = panel width - 3: panel x 40 to 296.
    const int top = 16 + 1;
    // With a panel 300 wide, W is 297 and x is 19 for this depth, so the fill is 297 - 19 - 21 =
    // 257 wide, from 40 to 296. The pixels at 39 and 297 are the first ones outside.
    EXPECT_EQ(pixel(image, 40, top + 2), QColor(10, 200, 30));
    EXPECT_EQ(pixel(image, 296, top + 15), QColor(10, 200, 30));
    EXPECT_EQ(pixel(image, 297, top + 8), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 39, top + 8), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 100, top + 1), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 200, 32 + 1 + 8), QColor(Qt::white));
}

TEST_F(TreePanelTest, ConnectorsFollowLaterShownSiblings) {
    // Rows: r 0, a 1, a1 2, a2 3, b 4, b1 5, b2 6, h 7 (hidden when filtered).
    show("<r t=\"x\"><a t=\"x\"><a1/><a2/></a><b t=\"x\"><b1/><b2 t=\"c\"><x/></b2></b><h t=\"h\"/></r>", 300,
         140);
    // Column 4 of the connector at row x 19 (d - 1) + 3, that is panel x 19 (d - 1) + 6.
    const int depth1 = 6 + 4;
    const int depth2 = 25 + 4;
    auto at = [](int row, int ry) { return 16 * row + 1 + ry; };
    const QColor grey(159, 159, 159);
    const QColor white(Qt::white);
    struct Case {
        bool filtered;
        int x, row, ry;
        QColor expected;
    };
    const Case cases[] = {
        // a has later siblings: line continues below its square; its children draw [6] in its column.
        {false, depth1, 1, 14, grey},
        {false, depth1, 2, 14, grey},
        {false, depth2, 2, 14, grey},   // a1: leaf with a later sibling
        {false, depth2, 3, 14, white},  // a2: last leaf, an L
        {false, depth2, 3, 8, grey},
        {false, depth2 + 10, 3, 8, grey},
        // b's later sibling h is shown only without the filter.
        {false, depth1, 4, 14, grey},
        {true, depth1, 4, 14, white},
        {false, depth1, 5, 0, grey},
        {true, depth1, 5, 0, white},  // no continuation in the column of a last child
        {true, depth2, 5, 14, grey},
        // b2: last, collapsed, with children: square and plus, nothing below.
        {true, depth2, 6, 14, white},
        {true, depth2 - 4, 6, 8, grey},
        {true, depth2, 6, 8, QColor(95, 95, 95)},
        {true, depth2, 6, 6, QColor(95, 95, 95)},
    };
    for (bool filtered : {false, true}) {
        panel.setFiltered(filtered);
        // One picture serves all cases with the same filter setting.
        const QImage image = test::paint(panel);
        for (const Case& c : cases) {
            if (c.filtered != filtered) continue;
            EXPECT_EQ(pixel(image, c.x, at(c.row, c.ry)), c.expected)
                << (filtered ? "filtered" : "unfiltered") << " row " << c.row << " x " << c.x << " ry "
                << c.ry;
        }
    }
}

// The attribute table of one element at row 0, painted with the table at 200 in a panel 600 wide.
class TreePanelTableTest : public TreePanelTest {
  protected:
    // Shows a single element with the given attributes and paints it. The picture is 100 pixels
    // wider than the panel and filled with (1, 1, 1), so a pixel the panel did not paint can be
    // told from its white background.
    QImage table(const std::string& attributes, bool withObject = true) {
        tree = XMLTree("<r " + attributes + "/>");
        if (withObject) attachObjects(tree);
        panel.setTree(&tree);
        panel.resize(600, 40);
        return test::paint(panel, 700, QColor(1, 1, 1));
    }
    static constexpr int kTop = 1;
    // Kinds of pixel along the middle line of the row.
    std::string kinds(const QImage& image, int from, int to, QColor cell = QColor(239, 239, 239)) {
        // Gives one letter per pixel: c for a cell, s for its shadow, w for white and ? for
        // anything else, which includes text and the unpainted marker colour. Ranges have to avoid
        // cell text for this reason.
        std::string out;
        for (int x = from; x <= to; ++x) {
            const QColor c = pixel(image, x, kTop + 8);
            out += c == cell ? 'c' : c == QColor(191, 191, 191) ? 's' : c == QColor(Qt::white) ? 'w' : '?';
        }
        return out;
    }
};

TEST_F(TreePanelTableTest, CellWidthsByEntry) {
    // Absent values have width 0. Entries: 40; "abc" is no entry (20); -7 gives width 0; 0 fills the row.
    const QImage image = table("TreeTableSorting=\"p,q,r,s\" TreeTableCellWidths=\"40,abc,-7,0\"");
    // A column takes its width plus 2, one pixel of shadow and one of gap. The first covers 200 to
    // 239, with its shadow at 240 and the gap at 241, so the second starts at 242.
    EXPECT_EQ(kinds(image, 198, 243), "ww" + std::string(40, 'c') + "sw" + "cc");
    // The second column ends at 261 with its shadow at 262. The third starts at 264 with width 0,
    // drawing nothing but still moving on by 2, so the fill cell starts at 266.
    EXPECT_EQ(kinds(image, 260, 267), "ccswwwcc");
    // The fill cell is 600 - 200 - 66 - 3 = 331 wide: 266 to 596, its shadow at 597.
    EXPECT_EQ(kinds(image, 595, 599), "ccsww");
    // Rectangles: cell rows 2 to 15, shadow one lower and one to the right.
    EXPECT_EQ(pixel(image, 200, kTop + 2), QColor(239, 239, 239));
    EXPECT_EQ(pixel(image, 200, kTop + 1), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 200, kTop + 16), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 201, kTop + 16), QColor(191, 191, 191));
    EXPECT_EQ(pixel(image, 240, kTop + 2), QColor(Qt::white));
    EXPECT_EQ(pixel(image, 240, kTop + 3), QColor(191, 191, 191));
}

// A width entry is a decimal integer: an optional sign, then digits; anything else is no entry (text width
// + 20, here 20 as the column has no value).
TEST_F(TreePanelTableTest, CellWidthEntriesAreDecimalIntegers) {
    struct Case {
        const char* entry;
        int width;
    } cases[] = {
        {"40", 40},   {"+40", 40}, {"0040", 40}, {"+007", 7},  {" 40", 20},         {"40 ", 20},
        {"+-40", 20}, {"+", 20},   {"4O", 20},   {"0x28", 20}, {"99999999999", 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const QImage image =
            table(std::string("TreeTableSorting=\"p\" TreeTableCellWidths=\"") + c.entry + "\"");
        // For "+007" this reads x 199 to 208: white, seven cell pixels from 200 to 206, the shadow
        // at 207 and the gap at 208.
        EXPECT_EQ(kinds(image, 199, 201 + c.width), "w" + std::string(c.width, 'c') + "sw");
    }
}

TEST_F(TreePanelTableTest, LabelFillAndFixedColumns) {
    // Label column right-aligned before the table; fill cell at least its text + 20; then 40 after a gap.
    const QImage image = table(
        "v=\"Label\" w=\"Wide text\" z=\"Z\" TreeTableSorting=\"v,w,z\" TreeTableCellWidths=\"-1,0,40\"");
    // Measured with the panel's own font, because the pixel width of the text differs between
    // systems.
    const int labelWidth = QFontMetrics(panel.font()).horizontalAdvance("Label");
    // 200 + 397 = 597 is the shadow, 598 the gap; the next cell starts at 599.
    EXPECT_EQ(kinds(image, 199, 200), "wc");
    // The label column takes no room in the table, so the fill cell starts at 200 and is 600 - 200
    // - 3 = 397 wide.
    EXPECT_EQ(kinds(image, 596, 600), "cswcc");
    // The last cell runs from 599 to 638, beyond the panel's width of 600, with its shadow at 639.
    // Pixel 640 is outside the painted background, keeps the marker colour and so reads as ?.
    EXPECT_EQ(kinds(image, 637, 640), "ccs?");
    // The label's pixels lie between 200 - width - 5 and 195, drawn in (95, 95, 95) (never darker); the
    // root's own label "r" ends well before.
    int darkest = 255;
    for (int y = kTop; y < kTop + 16; ++y) {
        for (int x = 64; x < 200; ++x) {
            const QColor c = pixel(image, x, y);
            // One extra pixel on the left leaves room for smoothed letter edges.
            if (x < 200 - labelWidth - 5 - 1 || x >= 196) {
                ASSERT_EQ(c, QColor(Qt::white)) << x << "," << y;
            } else {
                // Equal red and blue values show that the text is drawn in a grey.
                ASSERT_EQ(c.red(), c.blue()) << x << "," << y;
                darkest = std::min(darkest, c.red());
            }
        }
    }
    EXPECT_GE(darkest, 95);
    // The lower bound rules out black text, and this upper bound makes sure that a label was drawn
    // at all.
    EXPECT_LT(darkest, 160);
    // The centred "Z" of the last cell is black text inside the cell.
    bool black = false;
    // The search stays inside the cell, because the marker colour (1, 1, 1) outside it would count
    // as black too.
    for (int y = kTop + 2; y < kTop + 16; ++y)
        for (int x = 599; x < 639; ++x) black |= pixel(image, x, y).red() < 60;
    EXPECT_TRUE(black);
}

TEST_F(TreePanelTableTest, FillCellIsAtLeastItsTextWidthPlus20) {
    // At this offset only 600 - 560 - 3 = 37 pixels are left for the fill cell, so the width of
    // the text plus 20 decides.
    panel.setTableOffset(560);
    const std::string value(6, 'W');
    const QImage image = table("v=\"" + value + "\" TreeTableSorting=\"v\" TreeTableCellWidths=\"0\"");
    const int w = QFontMetrics(panel.font()).horizontalAdvance(QString::fromStdString(value)) + 20;
    EXPECT_EQ(pixel(image, 560 + w - 1, kTop + 2), QColor(239, 239, 239));
    EXPECT_EQ(pixel(image, 560 + w, kTop + 3), QColor(191, 191, 191));
    // The cell has run past the panel's right edge, so the picture still has its marker colour
    // here.
    EXPECT_EQ(pixel(image, 560 + w + 1, kTop + 3), QColor(1, 1, 1));
}

TEST_F(TreePanelTableTest, CellColourAndElementsWithoutTreeObject) {
    struct Case {
        const char* colour;
        QColor expected;
    };
    // A colour that cannot be read, or that has a part above 255, falls back to the default grey
    // of the cells.
    const Case cases[] = {
        {"TreeTableCellColor=\"10,20,30\"", QColor(10, 20, 30)},
        {"TreeTableCellColor=\"10,20\"", QColor(239, 239, 239)},
        {"TreeTableCellColor=\"10,20,300\"", QColor(239, 239, 239)},
        {"TreeTableCellColor=\"+10,020,+30\"", QColor(10, 20, 30)},
        {"", QColor(239, 239, 239)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.colour);
        for (bool withObject : {true, false}) {
            const QImage image = table(std::string(c.colour) + " TreeTableSorting=\"p\"", withObject);
            // The column p has no value, so its cell is 20 wide: 200 to 219, with the shadow at
            // 220.
            EXPECT_EQ(kinds(image, 199, 221, c.expected), "w" + std::string(20, 'c') + "sw");
            // Without a TreeObject nothing but the cells is drawn: no icon, no label.
            const QImage treePart = image.copy(0, 0, 199, 18);
            bool onlyWhite = true;
            for (int y = 0; y < treePart.height(); ++y)
                for (int x = 0; x < treePart.width(); ++x)
                    onlyWhite &= treePart.pixelColor(x, y) == QColor(Qt::white);
            // With a TreeObject the icon and label must leave marks left of the table; without
            // one, none may be there.
            EXPECT_EQ(onlyWhite, !withObject);
        }
    }
}

TEST_F(TreePanelTableTest, NoSortingNoTable) {
    // Widths alone draw nothing, since the columns come from TreeTableSorting.
    const QImage image = table("TreeTableCellWidths=\"40\"");
    EXPECT_EQ(kinds(image, 199, 260), std::string(62, 'w'));
}

TEST_F(TreePanelTest, PaintsOnlyTheRowsInsideTheViewport) {
    std::string text = "<r t=\"x\">";
    for (int i = 1; i <= 39; ++i) text += "<n" + std::to_string(i) + "/>";
    text += "</r>";
    tree = XMLTree(text);
    attachObjects(tree);

    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setWidgetResizable(true);
    // Both scroll bars are fixed, off and on, so the viewport does not change size while the test
    // runs.
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* view = new TreePanel("p");  // owned by the scroll area
    area.setWidget(view);
    view->setTree(&tree);
    area.resize(300, 80);
    area.show();
    // Lets the scroll area lay out the panel; the heights read below depend on it.
    QApplication::processEvents();
    EXPECT_EQ(view->height(), 16 * 40 + 1);
    const int viewportHeight = area.viewport()->height();

    area.verticalScrollBar()->setValue(160);
    QApplication::processEvents();
    ASSERT_EQ(view->y(), -160);
    // The picture is as tall as the whole panel, so rows left out of the painting show up as white
    // in it.
    const QImage image = test::paint(*view);
    const int first = 10;
    // Scrolled by 160, row 160 / 16 = 10 comes first. For a viewport 80 high the painting goes on
    // to row 10 + 5 + 1 = 16, and the rows just outside, 9 and 17, must be left out.
    const int last = first + viewportHeight / 16 + 1;
    // Samples the middle of a depth-1 icon, which starts at x 22.
    auto iconPainted = [&](int row) { return pixel(image, 22 + 8, 16 * row + 1 + 8) != QColor(Qt::white); };
    EXPECT_FALSE(iconPainted(first - 1));
    EXPECT_TRUE(iconPainted(first));
    EXPECT_TRUE(iconPainted(last));
    EXPECT_FALSE(iconPainted(last + 1));

    // Collapsing lays the panel out again: it shrinks to the viewport.
    view->expandAllNodes(false);
    QApplication::processEvents();
    EXPECT_EQ(view->getPreferredSize().height(), 17);
    // The panel asks for 17 pixels only, but a resizable scroll area stretches its widget to the
    // viewport.
    EXPECT_EQ(view->height(), area.viewport()->height());
}

}  // namespace
}  // namespace kavro::swing

namespace kavro::swing {
namespace {

// Walks, painting and presses stay flat however deep the document is.
TEST(TreePanelDepthTest, VeryDeepDocument) {
    // A walk that called itself once per level would risk running out of stack at this depth.
    constexpr int kDepth = 100000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += "<e>";
    for (int i = 0; i < kDepth; ++i) text += "</e>";
    kavro::xml::XMLTree tree(text);
    test::attachObjects(tree);
    TreePanel panel("p");
    panel.setTree(&tree);
    panel.resize(300, 64);
    // The elements carry no flags, so each of them starts collapsed and the root alone takes a
    // row.
    EXPECT_EQ(panel.getPreferredSize().height(), 17);
    panel.expandAllNodes(true);
    EXPECT_EQ(panel.getPreferredSize().height(), 16 * kDepth + 1);
    const auto last = panel.getNodeAtRow(kDepth - 1);
    ASSERT_NE(last, nullptr);
    // With one element per level, the row number equals the distance from the root, here 99999.
    EXPECT_EQ(last->getHeight(), kDepth - 1);
    EXPECT_EQ(panel.getNodeAtRow(kDepth), nullptr);
    test::paint(panel);
    // The range ends five rows past the document, so only the last two rows are flipped. Reading
    // them below also clears the selection, which leaves the click on row 0 to select just the
    // root.
    panel.toggleSelectionRange(kDepth - 2, kDepth + 5);
    EXPECT_EQ(panel.getSelectedNodes().size(), 2u);
    test::click(panel, 60, 8);
    EXPECT_EQ(panel.getSelectedNodes().size(), 1u);
}

}  // namespace
}  // namespace kavro::swing

namespace kavro::swing {
namespace {

// Offsets and widths at the ends of their range paint and drag without overflow (the sanitizers watch).
TEST(TreePanelExtremesTest, OffsetsAndWidthsAtTheirLimits) {
    // Two columns of the largest 32-bit width stand next to each other, so adding up column
    // positions in 32 bits would overflow. The label column before them and the fill column after
    // them have to cope with that as well.
    kavro::xml::XMLTree tree(
        "<r a=\"x\" b=\"y\" TreeTableSorting=\"a,b,a,b\" "
        "TreeTableCellWidths=\"-1,2147483647,2147483647,0\"/>");
    test::attachObjects(tree);
    TreePanel panel("p");
    panel.setTree(&tree);
    panel.resize(300, 40);
    // Lowering the minimum does not move the offset. It is the state text without an offset that
    // then puts it on the minimum, INT32_MIN.
    panel.setMinTableOffset(INT32_MIN);
    panel.fromString("<p/>");
    EXPECT_EQ(panel.getTableOffset(), INT32_MIN);
    test::paint(panel);
    test::sendMouse(panel, QEvent::MouseButtonPress, 10, 8);
    // Adding this move of -110 to INT32_MIN would leave the 32-bit range.
    test::sendMouse(panel, QEvent::MouseMove, -100, 8);
    EXPECT_EQ(panel.getTableOffset(), INT32_MIN);
    // A drag runs only while the offset it started from is above -1.
    test::sendMouse(panel, QEvent::MouseMove, 290, 8);
    EXPECT_EQ(panel.getTableOffset(), INT32_MIN);
    // Raises the offset to 0, the smallest start from which a drag runs, so the same press and
    // move now give 0 + (290 - 10) = 280.
    panel.setMinTableOffset(0);
    panel.setTableOffset(0);
    test::sendMouse(panel, QEvent::MouseButtonPress, 10, 8);
    test::sendMouse(panel, QEvent::MouseMove, 290, 8);
    EXPECT_EQ(panel.getTableOffset(), 280);
    test::sendMouse(panel, QEvent::MouseButtonRelease, 290, 8);
    // With the table at the far end, a cell's right edge would overflow if it were added up in 32
    // bits. Every x is now left of the table, so the press below reaches the row and selects r.
    panel.setTableOffset(INT32_MAX);
    test::paint(panel);
    test::sendMouse(panel, QEvent::MouseButtonPress, 10, 8);
    EXPECT_EQ(test::selectedLabels(panel), (std::vector<std::string>{"r"}));
}

}  // namespace
}  // namespace kavro::swing

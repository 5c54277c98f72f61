// The tree panel as the toolkit lays it out: the widget of a scroll area in either resize mode, and a
// widget in an ordinary layout. Its size follows its rows when they are collapsed and expanded, the wheel
// scrolls it, a click after scrolling hits the row under the pointer, and the viewport shows what the
// panel paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <string>

#include "SwingTestSupport.h"
#include "kavro/swing/TreePanel.h"

namespace kavro::swing {
namespace {

using kavro::xml::XMLTree;
using test::attachObjects;
using test::click;
using test::label;
using test::selectedLabels;

// A root with 39 children; the fifth (row 5) is collapsed and holds five more; the last ten are hidden
// while the panel is filtered.
std::string document() {
    std::string text = "<r t=\"x\">";
    for (int i = 1; i <= 39; ++i) {
        if (i == 5) {
            text += "<n5 t=\"c\"><m1/><m2/><m3/><m4/><m5/></n5>";
        } else {
            text += "<n" + std::to_string(i) + (i >= 30 ? " t=\"h\"/>" : "/>");
        }
    }
    return text + "</r>";
}

int heightOf(int rows) {
    return 16 * rows + 1;
}

// The toggle box of the depth-1 element in the row: x 6 to 14, row top + 5 to 13.
void toggleRow(TreePanel& panel, int row) {
    click(panel, 10, 16 * row + 1 + 9);
}

class TreePanelScrollAreaTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        tree = XMLTree(document());
        attachObjects(tree);
        area.setFrameShape(QFrame::NoFrame);
        area.setWidgetResizable(GetParam());
        area.resize(300, 120);
        panel = new TreePanel("p");  // owned by the scroll area
        area.setWidget(panel);
        panel->setTree(&tree);
        area.show();
        QApplication::processEvents();
    }
    void settle() { QApplication::processEvents(); }
    int viewportHeight() const { return area.viewport()->height(); }

    XMLTree tree;
    QScrollArea area;
    TreePanel* panel = nullptr;
};

TEST_P(TreePanelScrollAreaTest, SizeFollowsTheRowsOnCollapseAndExpand) {
    EXPECT_EQ(panel->width(), area.viewport()->width());
    EXPECT_GT(panel->width(), 200);
    EXPECT_EQ(panel->height(), heightOf(40));
    EXPECT_EQ(area.verticalScrollBar()->maximum(), heightOf(40) - viewportHeight());

    toggleRow(*panel, 5);  // expands n5
    settle();
    EXPECT_EQ(panel->height(), heightOf(45));
    EXPECT_EQ(area.verticalScrollBar()->maximum(), heightOf(45) - viewportHeight());
    toggleRow(*panel, 5);  // collapses it again
    settle();
    EXPECT_EQ(panel->height(), heightOf(40));

    panel->expandAllNodes(false);  // the root alone: the panel fills the viewport
    settle();
    EXPECT_EQ(panel->getPreferredSize().height(), heightOf(1));
    EXPECT_EQ(panel->height(), viewportHeight());
    EXPECT_EQ(area.verticalScrollBar()->maximum(), 0);
    panel->expandAllNodes(true);
    settle();
    EXPECT_EQ(panel->height(), heightOf(45));
    EXPECT_EQ(panel->width(), area.viewport()->width());
}

TEST_P(TreePanelScrollAreaTest, NewDocumentAndFilterResizeThePanel) {
    XMLTree small("<r t=\"x\"><a/><b t=\"h\"/></r>");
    attachObjects(small);
    panel->setTree(&small);
    settle();
    EXPECT_EQ(panel->height(), viewportHeight());
    panel->setTree(&tree);
    settle();
    EXPECT_EQ(panel->height(), heightOf(40));
    panel->setFiltered(true);
    settle();
    EXPECT_EQ(panel->height(), heightOf(30));
    panel->toggleFiltered();
    settle();
    EXPECT_EQ(panel->height(), heightOf(40));
    panel->setTree(nullptr);
    settle();
    EXPECT_EQ(panel->height(), viewportHeight());
    EXPECT_EQ(panel->width(), area.viewport()->width());
}

TEST_P(TreePanelScrollAreaTest, WheelScrollsAndAClickHitsTheRowUnderThePointer) {
    // Three notches down, as the window system delivers them to the viewport.
    const QPointF at(100, 50);
    QWheelEvent wheel(at, area.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -3 * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(area.viewport(), &wheel);
    settle();
    const int top = area.verticalScrollBar()->value();
    ASSERT_GT(top, 0);
    EXPECT_EQ(panel->y(), -top);

    // A click 8 pixels into the viewport selects the row shown there.
    const QPoint inPanel = panel->mapFrom(area.viewport(), QPoint(60, 8));
    click(*panel, inPanel.x(), inPanel.y());
    const int row = (inPanel.y() - 1) / 16;
    EXPECT_EQ(selectedLabels(*panel), std::vector<std::string>{label(panel->getNodeAtRow(row))});

    // The viewport shows the rows the panel paints at this scroll position.
    const QImage shown = area.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage painted = test::paint(*panel).copy(0, top, shown.width(), shown.height());
    EXPECT_EQ(shown, painted);
}

INSTANTIATE_TEST_SUITE_P(BothResizeModes, TreePanelScrollAreaTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Resizable") : std::string("Default");
                         });

// In an ordinary layout the panel asks for the height of its rows, and asks again when they change.
TEST(TreePanelLayoutTest, AskedSizeFollowsTheRowsInALayout) {
    XMLTree tree(document());
    attachObjects(tree);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new TreePanel("p");
    layout->addWidget(panel);
    panel->setTree(&tree);
    EXPECT_EQ(panel->sizeHint().height(), heightOf(40));
    EXPECT_EQ(panel->minimumSizeHint().height(), heightOf(40));
    EXPECT_EQ(layout->minimumSize().height(), heightOf(40));
    window.resize(300, 900);
    window.show();
    QApplication::processEvents();
    EXPECT_GE(panel->height(), heightOf(40));
    toggleRow(*panel, 5);
    EXPECT_EQ(layout->minimumSize().height(), heightOf(45));
    panel->expandAllNodes(false);
    EXPECT_EQ(layout->minimumSize().height(), heightOf(1));
}

}  // namespace
}  // namespace kavro::swing

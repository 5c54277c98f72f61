// TreePanel: shows a document as an indented tree of 16-pixel rows (expand boxes, connector lines, icon,
// label) with mouse selection and an optional attribute table per row right of a movable table offset.
//
// The panel is meant to be the widget of a QScrollArea, in either resize mode: it paints only the rows
// inside the viewport, and in an area that does not resize its widget it keeps itself as wide as the
// viewport and as high as its rows (at least as high as the viewport). In a layout it asks for its rows'
// height (sizeHint and minimumSizeHint) and asks again whenever the rows change. Each element's display
// state is its attached TreeObject; an element without one takes a row that shows only its attribute cells
// and is never expanded. The panel does not own the document or the listeners: both must
// outlive their use by the panel (or be taken away with setTree(nullptr) / removeTreeListener first).
//
// Threads: the toolkit's event thread only (painting, mouse handling, every operation); no lock. Listeners
// are called synchronously from the mouse handling.
#pragma once

#include <QPointer>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/swing/TreeEvent.h"
#include "kavro/swing/TreeListener.h"
#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

class QMouseEvent;
class QPainter;
class QScrollArea;

namespace kavro::swing {

class TreeObject;

class TreePanel : public QWidget {
  public:
    // Row height in pixels.
    static constexpr int32_t ROW_HEIGHT = 16;

    // Table offset 200.
    explicit TreePanel(std::string name, QWidget* parent = nullptr);
    // Stores the offset unchecked; the minimum starts at 150.
    TreePanel(std::string name, int32_t tableOffset, QWidget* parent = nullptr);
    ~TreePanel() override;

    kavro::xml::XMLTree* getTree() const { return tree; }
    // Not owned; null shows nothing. Revalidates and repaints.
    void setTree(kavro::xml::XMLTree* document);

    bool isFiltered() const { return filtered; }
    // When set, elements whose TreeObject is not visible are hidden with their subtrees.
    void setFiltered(bool flag);
    void toggleFiltered();

    int32_t getTableOffset() const { return tableOffset; }
    // A value below the minimum becomes the minimum.
    void setTableOffset(int32_t x);
    int32_t getMinTableOffset() const { return minTableOffset; }
    // Stores the minimum, then applies the current offset again.
    void setMinTableOffset(int32_t x);

    // Appends (duplicates allowed); a null listener is skipped when events are delivered.
    void addTreeListener(TreeListener* listener);
    // Removes the first occurrence.
    void removeTreeListener(TreeListener* listener);

    // Fills the panel white and draws the rows inside the viewport.
    void paintComponent(QPainter& g);

    // Width 0, height 16 x (number of shown rows) + 1; kept until revalidate.
    QSize getPreferredSize() const;
    QSize sizeHint() const override { return getPreferredSize(); }
    QSize minimumSizeHint() const override { return getPreferredSize(); }
    // Clears the kept preferred size and asks the toolkit to lay the panel out again (in a scroll area that
    // does not resize its widget, the panel resizes itself then). Called by every change of the panel that
    // changes the rows; an application that adds or removes elements of the document calls it too.
    void revalidate();

    // Mouse handling in panel coordinates; a double-click event is the second press of a double click.
    void mousePressed(const QMouseEvent& e);
    void mouseReleased(const QMouseEvent& e);
    void mouseDragged(const QMouseEvent& e);

    // Every element of the document, shown or not.
    void selectAllNodes(bool flag);
    // Every element of the document, revalidating after each.
    void expandAllNodes(bool flag);
    // The element of the shown row (0 = first), or null.
    kavro::xml::XMLNodePtr getNodeAtRow(int32_t row) const;
    // Toggles the selection of every shown row from min(a, b) to max(a, b) when a and b differ.
    void toggleSelectionRange(int32_t a, int32_t b);
    // Every selected element of the document in document order; with clear, each is also deselected.
    std::vector<kavro::xml::XMLNodePtr> getSelectedNodes(bool clear = true);
    // Every element of the document, in document order, that is selected or expanded.
    std::vector<kavro::xml::XMLNodePtr> getMergeableNodes() const;
    kavro::xml::XMLNodePtr findNode(std::string_view nodeName) const;
    kavro::xml::XMLNodePtr findNodeByAttribute(std::string_view attribute, std::string_view value) const;

    // The state text: <NAME tableOffset="N"/> without a line feed.
    std::string toString() const;
    // Restores the table offset from a state text (the element name is not compared); a missing or
    // malformed value gives the minimum. A text without an element changes nothing.
    void fromString(std::string_view text);

  protected:
    // Calls every listener in order, synchronously; one removed during the delivery is not called any more.
    void processTreeEvent(const TreeEvent& e);
    // Draws the element's attribute table for the row whose top is y.
    void paintObject(QPainter& g, const kavro::xml::XMLNode& element, int32_t y);
    // Width of the text in the panel's font; 0 for none.
    int32_t getStringWidth(const std::optional<std::string>& text) const;
    int32_t getStringWidth(std::string_view text) const;

    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    friend class TreeObject;

    // Debug builds check that the caller is on the thread that owns the panel (the toolkit's event thread).
    void assertOnToolkitThread() const;
    // The scroll area whose widget the panel is, or null.
    QScrollArea* scrollArea() const;
    // Watches the resizes of the viewport the panel was placed in.
    void watchViewport();
    // In a scroll area that does not resize its widget: as wide as the viewport, as high as the rows and at
    // least as high as the viewport.
    void followViewport();

    // Visits the shown rows in order: visit(element, row) returns true to stop.
    template <class Visit>
    void walkShown(Visit&& visit) const;
    int32_t countShownRows() const;

    std::string name;
    kavro::xml::XMLTree* tree = nullptr;
    int32_t selectedRow = 0;
    int32_t tableOffset;
    int32_t minTableOffset = 150;
    int32_t mouseLocation = -1;
    int32_t originalOffset = -1;
    std::vector<TreeListener*> treeListeners;
    bool filtered = false;
    mutable std::optional<QSize> preferredSize;
    QPointer<QWidget> watchedViewport;
    bool followPending = false;
};

}  // namespace kavro::swing

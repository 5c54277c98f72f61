/*
 * Shows an XML tree as rows, with the tree part on the left and attribute cells from the table
 * offset on, and turns mouse input into selection, expansion, offset changes and listener events.
 * One walk defines which elements have rows and how they are numbered; painting, hit testing,
 * height and range selection all go through it, so they agree. Changes to the rows must be
 * followed by revalidate, which drops the cached height and lets a scroll area adapt, and by
 * update for the repaint. The panel does not own its tree or listeners.
 */
#include "kavro/swing/TreePanel.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QSizePolicy>
#include <QThread>
#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

#include "kavro/swing/TreeObject.h"
#include "kavro/util/Decimal.h"

namespace kavro::swing {

using kavro::util::Decimal;
using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLTree;

namespace {

// The parts are views into text, which must outlive them. Empty parts are kept ("a,,b" gives
// three), because paintObject matches widths to columns by position.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
}

// A pointer coordinate as a whole pixel, kept inside the 32-bit range.
int32_t pixelOf(double coordinate) {
    if (!std::isfinite(coordinate)) return 0;
    // Rounds down, not towards zero, so -0.5 becomes -1 and stays outside the panel. The clamp
    // comes before the cast, since converting a double beyond the int range is undefined.
    return static_cast<int32_t>(std::clamp(std::floor(coordinate), -1e9, 1e9));
}
int32_t mouseX(const QMouseEvent& e) {
    return pixelOf(e.position().x());
}
int32_t mouseY(const QMouseEvent& e) {
    return pixelOf(e.position().y());
}

const QColor kShadowColor(191, 191, 191);
const QColor kDefaultCellColor(239, 239, 239);
const QColor kLabelColumnColor(95, 95, 95);
// Limit for drawing coordinates, 16777216: beyond any widget, yet small enough that adding cell
// offsets cannot overflow an int.
constexpr int64_t kFarAway = int64_t{1} << 24;

}  // namespace

TreePanel::TreePanel(std::string name, QWidget* parent) : TreePanel(std::move(name), 200, parent) {}

TreePanel::TreePanel(std::string name, int32_t tableOffset, QWidget* parent)
    : QWidget(parent), name(std::move(name)), tableOffset(tableOffset) {
    // Palette and font are set on the widget itself, because getStringWidth measures with font()
    // and the painter is given the same one.
    QPalette colors = palette();
    colors.setColor(QPalette::Window, Qt::white);
    colors.setColor(QPalette::WindowText, Qt::black);
    setPalette(colors);
    QFont plain = font();
    plain.setPixelSize(11);
    plain.setBold(false);
    plain.setItalic(false);
    setFont(plain);
    // The height never shrinks below the rows, the width follows the scroll area.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

TreePanel::~TreePanel() = default;

void TreePanel::assertOnToolkitThread() const {
    assert(QThread::currentThread() == thread() && "tree panel used off the toolkit's event thread");
}

void TreePanel::setTree(XMLTree* document) {
    assertOnToolkitThread();
    // The pointer is kept and not deleted here, so the tree must live as long as it is set. Null
    // is allowed and shows no rows.
    tree = document;
    revalidate();
    update();
}

void TreePanel::setFiltered(bool flag) {
    filtered = flag;
    // The filter changes how many rows there are, so the height must be recomputed as well as the
    // picture.
    revalidate();
    update();
}

void TreePanel::toggleFiltered() {
    setFiltered(!filtered);
}

void TreePanel::setTableOffset(int32_t x) {
    // Only the columns move, not the rows, so a repaint is enough and no revalidate is needed.
    tableOffset = std::max(x, minTableOffset);
    update();
}

void TreePanel::setMinTableOffset(int32_t x) {
    minTableOffset = x;
    // Applies the new minimum at once: an offset of 200 with a minimum of 250 becomes 250.
    // Lowering the minimum later does not bring the 200 back.
    setTableOffset(tableOffset);
}

void TreePanel::addTreeListener(TreeListener* listener) {
    // Duplicates are not filtered: a listener added twice is called twice per event, and one
    // removal takes out one registration.
    treeListeners.push_back(listener);
}

void TreePanel::removeTreeListener(TreeListener* listener) {
    auto found = std::find(treeListeners.begin(), treeListeners.end(), listener);
    if (found != treeListeners.end()) treeListeners.erase(found);
}

void TreePanel::processTreeEvent(const TreeEvent& e) {
    assertOnToolkitThread();
    // The listeners registered when delivery starts, each only while it is still registered: a listener may
    // add or remove listeners (itself included) while the event is delivered.
    const std::vector<TreeListener*> listeners = treeListeners;
    for (TreeListener* listener : listeners) {
        if (!listener) continue;
        // Asked just before the call, so a listener that an earlier one removed, and perhaps
        // destroyed, is not dereferenced; the pointer is merely compared.
        if (std::find(treeListeners.begin(), treeListeners.end(), listener) == treeListeners.end()) continue;
        listener->handleTreeEvent(e);
    }
}

// Visits the shown elements from top to bottom with their row numbers, starting with the root at
// 0; visit returns true to end the walk. A hidden element takes no number and hides its whole
// subtree. Take a root with children A and B and A holding A1, all expanded: rows are root 0, A 1,
// A1 2, B 3. After A1 its ring is at the end, so the walk returns to A and moves on to B; after B
// it returns to the root, where nothing is left on the stack and it ends.
template <class Visit>
void TreePanel::walkShown(Visit&& visit) const {
    if (!tree || !tree->getRoot()) return;
    // Every element entered on the way down with its first child, so that the end of a ring of children is
    // seen without asking the parent again, and the walk needs no recursion.
    struct Entered {
        XMLNodePtr parent;
        XMLNodePtr first;
    };
    std::vector<Entered> entered;
    XMLNodePtr n = tree->getRoot();
    int32_t row = 0;
    while (true) {
        const TreeObject* object = TreeObject::of(*n);
        const bool shown = !filtered || !object || object->isVisible();
        if (shown && visit(n, row++)) return;
        if (shown && object && object->isExpanded() && n->countChildren() > 0) {
            // The first child is fetched before n is moved onto the stack, as n is empty
            // afterwards.
            XMLNodePtr first = n->getChild();
            entered.push_back({std::move(n), first});
            n = std::move(first);
            continue;
        }
        // The next sibling, else the next sibling of the nearest entered ancestor that has one.
        while (true) {
            if (entered.empty()) return;
            XMLNodePtr next = n->getNext();
            if (next && next != entered.back().first) {
                n = std::move(next);
                break;
            }
            // Goes back to the parent without visiting it again; the inner loop then looks for
            // that parent's next sibling.
            n = std::move(entered.back().parent);
            entered.pop_back();
        }
    }
}

int32_t TreePanel::countShownRows() const {
    int32_t rows = 0;
    walkShown([&rows](const XMLNodePtr&, int32_t) {
        ++rows;
        return false;
    });
    return rows;
}

QSize TreePanel::getPreferredSize() const {
    if (!preferredSize) {
        // The extra pixel is the one above row 0, so ten rows of 16 need 161. The product is
        // 64-bit and is capped at Qt's largest widget size before it becomes an int.
        const int64_t height = int64_t{ROW_HEIGHT} * countShownRows() + 1;
        preferredSize = QSize(0, static_cast<int>(std::min<int64_t>(height, QWIDGETSIZE_MAX)));
    }
    return *preferredSize;
}

void TreePanel::revalidate() {
    // The cached height is only valid while the shown rows stay the same, so every change of tree,
    // filter or expansion has to come through here.
    preferredSize.reset();
    updateGeometry();
    // Like the layout that updateGeometry asks for, a scroll area that does not resize its widget gets the
    // new size at the toolkit's next pass: once, however often the rows changed meanwhile.
    if (!followPending && scrollArea()) {
        followPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the work, so a revalidate from then on can queue another pass.
                // The call is bound to the panel, and Qt discards it if the panel is destroyed
                // first.
                followPending = false;
                followViewport();
            },
            Qt::QueuedConnection);
    }
}

QScrollArea* TreePanel::scrollArea() const {
    QWidget* viewport = parentWidget();
    auto* area = viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
    // A panel nested deeper inside the area's content is not the area's widget and counts as being
    // outside a scroll area.
    return area && area->widget() == this ? area : nullptr;
}

void TreePanel::watchViewport() {
    // The filter leaves the old viewport first, otherwise resizing that one would still reach this
    // panel after a move.
    if (watchedViewport) watchedViewport->removeEventFilter(this);
    watchedViewport = nullptr;
    QWidget* viewport = parentWidget();
    if (viewport && qobject_cast<QScrollArea*>(viewport->parentWidget())) {
        watchedViewport = viewport;
        viewport->installEventFilter(this);
    }
}

void TreePanel::followViewport() {
    QScrollArea* area = scrollArea();
    if (!area || area->widgetResizable()) return;  // a resizing area lays the panel out itself
    const QSize view = area->viewport()->size();
    // Takes the viewport's width and at least its height: in a 400 x 300 view, 10 rows give 400 x
    // 300 and 30 rows give 400 x 481.
    const QSize size(view.width(), std::max(getPreferredSize().height(), view.height()));
    if (size != this->size()) resize(size);
}

bool TreePanel::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange) watchViewport();
    // The base class handles the event between the two checks, so the viewport is watched from the
    // reparenting on, and the size is adjusted after the base class has seen the show.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Show) followViewport();
    return handled;
}

bool TreePanel::eventFilter(QObject* watched, QEvent* event) {
    // Only observes the resize; the result comes from the base class, so the viewport still gets
    // its event.
    if (watched == watchedViewport && event->type() == QEvent::Resize) followViewport();
    return QWidget::eventFilter(watched, event);
}

int32_t TreePanel::getStringWidth(const std::optional<std::string>& text) const {
    return text ? getStringWidth(std::string_view(*text)) : 0;
}

int32_t TreePanel::getStringWidth(std::string_view text) const {
    if (text.empty()) return 0;
    return QFontMetrics(font()).horizontalAdvance(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

void TreePanel::paintEvent(QPaintEvent*) {
    QPainter g(this);
    paintComponent(g);
}

void TreePanel::paintComponent(QPainter& g) {
    assertOnToolkitThread();
    g.save();
    g.setFont(font());
    g.fillRect(QRect(0, 0, width(), height()), Qt::white);

    // The viewport that shows the panel; a panel outside a scroll area is its own viewport. The rows are
    // computed from the view position on every paint, so no scroll mode needs switching.
    int32_t top = 0;
    int32_t viewHeight = height();
    if (QScrollArea* area = scrollArea()) {
        // A scroll area scrolls by moving the panel to a negative y, so -y() is the first visible
        // pixel.
        top = std::max(0, -y());
        viewHeight = area->viewport()->height();
    }
    const int32_t first = top / ROW_HEIGHT;
    // The extra row covers views that begin or end inside a row: top 100 and height 300 give rows
    // 6 to 25.
    const int32_t last = first + viewHeight / ROW_HEIGHT + 1;
    const int32_t rowWidth = width() - 3;

    walkShown([&](const XMLNodePtr& element, int32_t row) {
        // Rows above the view are still walked, since numbering needs them, but not painted; the
        // first row below it ends the walk.
        if (row > last) return true;
        if (row < first) return false;
        const int32_t rowTop = ROW_HEIGHT * row + 1;
        if (const TreeObject* object = TreeObject::of(*element)) {
            g.save();
            g.translate(3, rowTop);
            g.setClipRect(QRect(0, 0, rowWidth, ROW_HEIGHT), Qt::IntersectClip);
            object->paintComponent(g, *element, *this);
            // Undoes the shift and the clip, because paintObject works in panel coordinates and
            // draws to the right of the tree part. An element without a TreeObject gets its cells
            // only.
            g.restore();
        }
        paintObject(g, *element, rowTop);
        return false;
    });
    g.restore();
}

void TreePanel::paintObject(QPainter& g, const XMLNode& element, int32_t y) {
    const std::string* sorting = element.getAttributeValue("TreeTableSorting");
    if (!sorting) return;
    const std::vector<std::string_view> columns = split(*sorting);

    // Widths pair with columns by index. A missing or unreadable entry fits the cell to its text;
    // a positive one is the exact width; 0 takes the remaining space; -1 makes a label instead of
    // a cell; other negatives give no cell, only text.
    std::vector<std::optional<int32_t>> widths;
    if (const std::string* widthText = element.getAttributeValue("TreeTableCellWidths")) {
        // An entry that is not a decimal integer counts as no entry.
        for (std::string_view entry : split(*widthText)) widths.push_back(Decimal::parseInt(entry));
    }
    QColor cellColor = kDefaultCellColor;
    if (const std::string* colorText = element.getAttributeValue("TreeTableCellColor")) {
        if (auto parsed = TreeObject::parseColor(*colorText)) cellColor = *parsed;
    }

    // Distance of the next cell from the table offset, 64-bit because the widths come from the
    // document and their sum may exceed an int.
    int64_t acc = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        const std::string* valueText = element.getAttributeValue(columns[i]);
        const std::string_view value = valueText ? std::string_view(*valueText) : std::string_view();
        const int32_t w0 = getStringWidth(value);
        const QString shown = QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));

        int64_t w = int64_t{w0} + 20;
        bool centred = true;
        if (i < widths.size() && widths[i]) {
            const int32_t entry = *widths[i];
            if (entry == -1) {
                g.setPen(kLabelColumnColor);
                // The label ends 5 pixels left of the table offset. It leaves acc alone, so the
                // next column starts where this one would have.
                const int64_t labelX = int64_t{tableOffset} - w0 - 5;
                g.drawText(static_cast<int>(std::clamp<int64_t>(labelX, -kFarAway, kFarAway)), y + 13, shown);
                continue;
            }
            if (entry == 0) {
                // With width 600, offset 200 and a first cell of 80, acc is 82 and the rest is 600
                // - 200 - 82 - 3 = 315. When too little is left, the text plus 20 is used.
                w = std::max<int64_t>(int64_t{width()} - tableOffset - acc - 3, int64_t{w0} + 20);
                centred = false;
            } else {
                w = entry > 0 ? entry : 0;
            }
        }
        // Far beyond any surface: nothing is drawn, and the coordinates stay inside int.
        const int64_t cx = int64_t{tableOffset} + acc;
        if (cx >= kFarAway || cx + w <= -kFarAway) {
            acc += w + 2;
            continue;
        }
        const int left = static_cast<int>(cx);
        const int cell = static_cast<int>(std::min<int64_t>(w, kFarAway));
        if (cell > 0) {
            // The shadow goes first, one pixel right and down, and the cell then covers all but
            // its right and lower edge.
            g.fillRect(QRect(left + 1, y + 3, cell, 14), kShadowColor);
            g.fillRect(QRect(left, y + 2, cell, 14), cellColor);
        }
        // A centred text wider than its cell starts left of it: width 20 and text 30 give -5.
        const int64_t textX = centred ? cx + (w - w0) / 2 : cx + 10;
        // Set for every cell, as a label column may have left its own colour in the painter.
        g.setPen(Qt::black);
        g.drawText(static_cast<int>(std::clamp<int64_t>(textX, -kFarAway, kFarAway)), y + 13, shown);
        acc += w + 2;
    }
}

void TreePanel::mousePressEvent(QMouseEvent* event) {
    mousePressed(*event);
}
void TreePanel::mouseDoubleClickEvent(QMouseEvent* event) {
    mousePressed(*event);
}
void TreePanel::mouseReleaseEvent(QMouseEvent* event) {
    mouseReleased(*event);
}
void TreePanel::mouseMoveEvent(QMouseEvent* event) {
    // Without mouse tracking, moves arrive only while a button is held: drags.
    if (event->buttons() != Qt::NoButton) mouseDragged(*event);
}

void TreePanel::mousePressed(const QMouseEvent& e) {
    assertOnToolkitThread();
    const int32_t x = mouseX(e);
    const int32_t y = mouseY(e);
    if (x >= tableOffset) {
        // A press in the table part begins a drag of the offset, whichever button it is, and does
        // nothing else: no selection and no event.
        originalOffset = tableOffset;
        mouseLocation = x;
        return;
    }
    // Rows start one pixel below a multiple of 16.
    const int32_t row = (y - 1) / ROW_HEIGHT;
    XMLNodePtr element = getNodeAtRow(row);

    if (e.button() == Qt::LeftButton) {
        if (element) {
            const int32_t ix = 19 * element->getHeight() + 3;
            const int32_t ry = (y - 1) % ROW_HEIGHT;
            if (x < ix) {
                // The horizontal range is the switch box as TreeObject paints it: at depth 1, ix
                // is 22 and the box spans x 6 to 14. Other clicks left of ix change nothing.
                if (x >= ix - 16 && x <= ix - 8 && ry >= 5 && ry <= 13) {
                    if (TreeObject* object = TreeObject::of(*element)) object->toggleExpanded();
                    revalidate();
                }
            } else if (e.modifiers() & Qt::ShiftModifier) {
                // With everything cleared first, toggling the range selects it. selectedRow is not
                // moved, so a further Shift click spans from the same starting row.
                selectAllNodes(false);
                toggleSelectionRange(selectedRow, row);
            } else if (e.modifiers() & Qt::ControlModifier) {
                if (TreeObject* object = TreeObject::of(*element)) object->toggleSelected();
                selectedRow = row;
            } else {
                selectAllNodes(false);
                if (TreeObject* object = TreeObject::of(*element)) object->setSelected(true);
                selectedRow = row;
            }
        }
        update();
        // Qt sends an ordinary press before the double click, and both run the code above, so two
        // quick clicks on a switch leave the row as it was.
        if (e.type() == QEvent::MouseButtonDblClick) {
            processTreeEvent(TreeEvent(TreeEvent::NODE_ACCESSED, x, y, element, this));
            // Listeners may have changed the tree or its flags, so the height is computed anew.
            // The panel is used after they return, hence a listener must not delete it during the
            // call.
            revalidate();
            update();
        }
    } else if (e.button() == Qt::MiddleButton || e.button() == Qt::RightButton) {
        processTreeEvent(TreeEvent(TreeEvent::MENU_TRIGGERED, x, y, element, this));
        update();
    }
}

void TreePanel::mouseDragged(const QMouseEvent& e) {
    if (originalOffset > -1) {
        // Counts from the state at the press, not from the last move, so the divider stays with
        // the pointer even after the minimum held it back: offset 200 pressed at 250 and dragged
        // to 260 gives 210.
        const int64_t offset = int64_t{originalOffset} + mouseX(e) - mouseLocation;
        setTableOffset(static_cast<int32_t>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX)));
    }
}

void TreePanel::mouseReleased(const QMouseEvent&) {
    // A value of -1 means no drag is under way; mouseDragged tests for it.
    originalOffset = -1;
    mouseLocation = -1;
}

void TreePanel::selectAllNodes(bool flag) {
    if (!tree) return;
    // Goes through the whole tree, so elements in collapsed or filtered branches lose or gain the
    // flag too. Repainting is left to the caller.
    for (const XMLNodePtr& element : tree->toVector()) {
        if (TreeObject* object = TreeObject::of(*element)) object->setSelected(flag);
    }
}

void TreePanel::expandAllNodes(bool flag) {
    if (!tree) return;
    for (const XMLNodePtr& element : tree->toVector()) {
        if (TreeObject* object = TreeObject::of(*element)) object->setExpanded(flag);
        // Repeating this is cheap: it drops the cached height and queues at most one pass for the
        // scroll area.
        revalidate();
    }
}

XMLNodePtr TreePanel::getNodeAtRow(int32_t row) const {
    XMLNodePtr found;
    if (row < 0) return found;
    walkShown([&](const XMLNodePtr& element, int32_t r) {
        if (r != row) return false;
        found = element;
        // Ends the walk at the hit; a row past the last one leaves the result null.
        return true;
    });
    return found;
}

void TreePanel::toggleSelectionRange(int32_t a, int32_t b) {
    // Equal rows change nothing. Otherwise both ends are included, in either order, and only shown
    // rows are touched.
    if (a == b) return;
    const int32_t low = std::min(a, b);
    const int32_t high = std::max(a, b);
    walkShown([&](const XMLNodePtr& element, int32_t row) {
        if (row > high) return true;
        if (row >= low) {
            if (TreeObject* object = TreeObject::of(*element)) object->toggleSelected();
        }
        return false;
    });
}

std::vector<XMLNodePtr> TreePanel::getSelectedNodes(bool clear) {
    std::vector<XMLNodePtr> selected;
    if (!tree) return selected;
    for (const XMLNodePtr& element : tree->toVector()) {
        TreeObject* object = TreeObject::of(*element);
        if (!object || !object->isSelected()) continue;
        selected.push_back(element);
        // Clears the flag only on the elements handed back, without a repaint, so the caller has
        // to call update for the highlight to go.
        if (clear) object->setSelected(false);
    }
    return selected;
}

std::vector<XMLNodePtr> TreePanel::getMergeableNodes() const {
    std::vector<XMLNodePtr> mergeable;
    if (!tree) return mergeable;
    for (const XMLNodePtr& element : tree->toVector()) {
        const TreeObject* object = TreeObject::of(*element);
        if (object && (object->isSelected() || object->isExpanded())) mergeable.push_back(element);
    }
    return mergeable;
}

XMLNodePtr TreePanel::findNode(std::string_view nodeName) const {
    return tree ? tree->findNode(nodeName) : nullptr;
}

XMLNodePtr TreePanel::findNodeByAttribute(std::string_view attribute, std::string_view value) const {
    return tree ? tree->findNodeByAttribute(attribute, value) : nullptr;
}

std::string TreePanel::toString() const {
    return "<" + name + " tableOffset=\"" + std::to_string(tableOffset) + "\"/>";
}

void TreePanel::fromString(std::string_view text) {
    const XMLTree state(text);
    // Reads what toString wrote, such as <main tableOffset="200"/>, and ignores the element's
    // name. The value passes through setTableOffset, so the minimum applies; text without a root
    // leaves the offset alone.
    if (state.getRoot()) setTableOffset(state.getRoot()->getIntAttribute("tableOffset"));
}

}  // namespace kavro::swing

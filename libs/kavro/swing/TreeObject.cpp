/*
 * Draws the small tree pictures pixel by pixel, keeps them in one shared set, and paints the tree
 * part of a row from them. The row painter reads the flags of its own object, the element's
 * attributes and its place among its siblings, then picks a folder or sheet picture and the
 * connector pictures by index. Connector geometry is tied to the 19-pixel step per depth level and
 * to the click test in TreePanel, so these numbers have to change together.
 */
#include "kavro/swing/TreeObject.h"

#include <QPainter>
#include <iostream>
#include <string>
#include <vector>

#include "kavro/swing/TreePanel.h"
#include "kavro/util/Decimal.h"

namespace kavro::swing {

using kavro::util::Decimal;
using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;

namespace {

const QColor kGrey(159, 159, 159);
const QColor kDarkGrey(95, 95, 95);
const QColor kHighlight(223, 223, 223);

// Pixel-level drawing on a 16 x 16 opaque picture.
class Icon {
  public:
    // The picture starts white because a new QImage has undefined pixels and the drawing calls
    // below touch only some of them.
    Icon() : image(16, 16, QImage::Format_RGB32) { image.fill(Qt::white); }
    explicit Icon(QImage start) : image(std::move(start)) {}

    // Every drawing helper ends here, so shapes that reach over the edge are cut off instead of
    // passing a bad position to setPixel.
    void point(int x, int y, const QColor& c) {
        if (x >= 0 && x < 16 && y >= 0 && y < 16) image.setPixel(x, y, c.rgb());
    }
    void fill(int x0, int y0, int x1, int y1, const QColor& c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) point(x, y, c);
    }
    void outline(int x0, int y0, int x1, int y1, const QColor& c) {
        for (int x = x0; x <= x1; ++x) {
            point(x, y0, c);
            point(x, y1, c);
        }
        for (int y = y0; y <= y1; ++y) {
            point(x0, y, c);
            point(x1, y, c);
        }
    }
    // Every second pixel, starting at the first.
    void dottedColumn(int x, int y0, int y1, const QColor& c) {
        // Starting at an even row and stepping by two keeps the dots in phase between rows: 0, 2,
        // .. 14 in one 16-pixel row is followed by 0 of the next, so the line looks unbroken.
        for (int y = y0; y <= y1; y += 2) point(x, y, c);
    }
    void dottedRow(int y, int x0, int x1, const QColor& c) {
        for (int x = x0; x <= x1; x += 2) point(x, y, c);
    }
    // Vertical gradient fill from top colour to bottom colour.
    void gradient(int x0, int y0, int x1, int y1, const QColor& top, const QColor& bottom) {
        for (int y = y0; y <= y1; ++y) {
            // A single row has no height to divide by and takes the top colour; openFolder relies
            // on this for its one-row fills. Otherwise t runs from 0 to 1: from row 4 to 13, row
            // 10 gives t = 6/9, which turns a red of 255 going to 244 into 247 after truncation.
            const double t = y1 == y0 ? 0.0 : double(y - y0) / (y1 - y0);
            const QColor c(int(top.red() + t * (bottom.red() - top.red())),
                           int(top.green() + t * (bottom.green() - top.green())),
                           int(top.blue() + t * (bottom.blue() - top.blue())));
            for (int x = x0; x <= x1; ++x) point(x, y, c);
        }
    }

    QImage image;
};

// Square with plus or minus of the collapsible connectors; below says whether the line goes on down.
QImage boxConnector(bool plus, bool below) {
    // The box covers x 0 to 8 and y 4 to 12 with its centre at (4, 8), the point where the dotted
    // lines of the leaf pictures meet, so boxes and lines join up between rows.
    Icon icon;
    icon.dottedColumn(4, 0, 2, kGrey);
    icon.outline(0, 4, 8, 12, kGrey);
    icon.fill(2, 8, 6, 8, kDarkGrey);
    // The minus is already drawn; the upright stroke through the same centre makes it a plus.
    if (plus) icon.fill(4, 6, 4, 10, kDarkGrey);
    icon.dottedRow(8, 10, 14, kGrey);
    if (below) icon.point(4, 14, kGrey);
    return icon.image;
}

std::array<QImage, 7> makeSwitchIcons() {
    // The order is a contract with paintComponent, which computes the index: 0, 2 or 4 for no
    // children, collapsed or expanded, plus 1 when a shown sibling follows.
    std::array<QImage, 7> icons;
    Icon lastLeaf;
    lastLeaf.dottedColumn(4, 0, 8, kGrey);
    lastLeaf.dottedRow(8, 4, 14, kGrey);
    icons[0] = lastLeaf.image;
    Icon leaf;
    leaf.dottedColumn(4, 0, 14, kGrey);
    leaf.dottedRow(8, 4, 14, kGrey);
    icons[1] = leaf.image;
    icons[2] = boxConnector(true, false);
    icons[3] = boxConnector(true, true);
    icons[4] = boxConnector(false, false);
    icons[5] = boxConnector(false, true);
    Icon line;
    line.dottedColumn(4, 0, 14, kGrey);
    icons[6] = line.image;
    return icons;
}

const QColor kFolderEdge(176, 112, 16);
const QColor kFolderLight(255, 244, 168);
const QColor kFolderDark(244, 176, 64);

QImage closedFolder() {
    Icon icon;
    icon.fill(1, 2, 6, 3, kFolderLight);
    icon.outline(1, 2, 6, 4, kFolderEdge);
    icon.gradient(1, 4, 14, 13, kFolderLight, kFolderDark);
    icon.outline(1, 4, 14, 13, kFolderEdge);
    return icon.image;
}

QImage openFolder() {
    Icon icon;
    icon.fill(1, 2, 6, 3, kFolderLight);
    icon.outline(1, 2, 6, 4, kFolderEdge);
    icon.gradient(1, 4, 13, 13, kFolderDark, kFolderDark);
    icon.outline(1, 4, 13, 13, kFolderEdge);
    // The front flap, tilted open.
    for (int y = 7; y <= 13; ++y) {
        // The flap narrows towards the top by one pixel on each side for every two rows: row 13
        // spans x 2 to 14, row 7 has shift 6 and spans x 5 to 11.
        const int shift = 13 - y;
        icon.gradient(2 + shift / 2, y, 15 - shift / 2 - 1, y, kFolderLight, kFolderLight);
        icon.point(2 + shift / 2, y, kFolderEdge);
        icon.point(15 - shift / 2 - 1, y, kFolderEdge);
    }
    icon.fill(5, 7, 14, 7, kFolderEdge);
    icon.fill(2, 13, 13, 13, kFolderEdge);
    return icon.image;
}

QImage paperSheet() {
    Icon icon;
    icon.fill(3, 1, 12, 14, QColor(244, 244, 244));
    icon.outline(3, 1, 12, 14, QColor(160, 160, 160));
    for (int y = 4; y <= 12; y += 2) icon.dottedRow(y, 5, 10, QColor(176, 176, 176));
    return icon.image;
}

std::array<QImage, 3> makeFolderIcons() {
    return {closedFolder(), openFolder(), paperSheet()};
}

const QColor kPanelGreen(64, 176, 80);
const QColor kFrameGrey(128, 128, 128);

QImage greenPanel() {
    Icon icon;
    icon.fill(2, 2, 13, 13, kPanelGreen);
    icon.outline(1, 1, 14, 14, kFrameGrey);
    return icon.image;
}

QImage moduleIcon() {
    Icon icon;
    icon.gradient(1, 9, 14, 14, kFolderLight, kFolderDark);
    icon.outline(1, 9, 14, 14, kFolderEdge);
    icon.fill(5, 2, 10, 7, QColor(144, 144, 144));
    icon.outline(4, 1, 11, 8, QColor(96, 96, 96));
    return icon.image;
}

QImage makeTargetFolder() {
    // Works on its own copy of the green panel; QImage detaches on the first changed pixel.
    Icon icon(greenPanel());
    const QColor marks[] = {QColor(224, 48, 48), QColor(240, 208, 48), QColor(48, 96, 224),
                            QColor(255, 255, 255)};
    // Each mark is two pixels high with one free row after it: rows 3-4, 6-7, 9-10 and 12-13.
    for (int i = 0; i < 4; ++i) icon.fill(4, 3 + 3 * i, 5, 4 + 3 * i, marks[i]);
    return icon.image;
}

QImage arrowSquare(const QColor& square) {
    Icon icon;
    icon.fill(1, 1, 14, 14, square);
    icon.fill(4, 7, 9, 8, Qt::white);
    // Columns 7 to 10 get shorter as i grows (rows 4-11, 5-10, 6-9, 7-8), which forms the arrow
    // head pointing right; the two fills after it widen and lengthen the tip.
    for (int i = 0; i < 4; ++i) icon.fill(10 + i - 3, 4 + i, 10 + i - 3, 11 - i, Qt::white);
    icon.fill(10, 6, 11, 9, Qt::white);
    icon.fill(12, 7, 12, 8, Qt::white);
    return icon.image;
}

QImage dependLink() {
    Icon icon;
    icon.fill(2, 6, 11, 14, kPanelGreen);
    icon.outline(2, 6, 11, 14, QColor(32, 112, 48));
    // A curved arrow over the shape.
    icon.fill(5, 2, 10, 2, kDarkGrey);
    icon.fill(4, 3, 4, 4, kDarkGrey);
    icon.fill(11, 3, 11, 5, kDarkGrey);
    icon.fill(10, 5, 12, 5, kDarkGrey);
    icon.point(11, 6, kDarkGrey);
    return icon.image;
}

struct Pictures {
    QImage module = moduleIcon();
    QImage target = greenPanel();
    QImage targetFolder = makeTargetFolder();
    QImage develop = arrowSquare(QColor(208, 48, 48));
    QImage release = arrowSquare(QColor(48, 160, 64));
    QImage depend = dependLink();
    std::array<QImage, 3> folders = makeFolderIcons();
    std::array<QImage, 7> switches = makeSwitchIcons();
};

const Pictures& pictures() {
    // A local static is initialised once even when several threads arrive together. The class
    // accessors hand out references into it, so its members must not be replaced later.
    static const Pictures built;
    return built;
}

// True when a later sibling of the element counts as shown.
bool hasLaterShownSibling(const XMLNode& element, bool filtered) {
    const XMLNodePtr parent = element.getParent();
    if (!parent) return false;
    const XMLNodePtr first = parent->getChild();
    // Children form a ring, so reaching the first child again means the end, as does a null next.
    // With the filter on, hidden siblings are passed over, and an element without a TreeObject
    // counts as shown.
    for (XMLNodePtr sibling = element.getNext(); sibling && sibling != first; sibling = sibling->getNext()) {
        if (!filtered) return true;
        const TreeObject* object = TreeObject::of(*sibling);
        if (!object || object->isVisible()) return true;
    }
    return false;
}

// A part of sign and digits outside 0..255, also one too large for 32 bits, is a number out of range.
std::optional<int32_t> parseColorPart(std::string_view part, bool& notNumber) {
    const std::optional<int32_t> value = Decimal::parseInt(part);
    if (!value) {
        // Separates two failures for the caller: "abc" sets notNumber and is reported, while
        // digits too large for 32 bits leave it false and fail quietly, like 300 does below.
        notNumber = !Decimal::isInteger(part);
        return std::nullopt;
    }
    if (*value < 0 || *value > 255) return std::nullopt;
    return value;
}

}  // namespace

TreeObject::TreeObject() = default;

TreeObject::TreeObject(const TreeObject* other) {
    // A null other leaves the member defaults from the class definition in place.
    if (other) *this = *other;
}

TreeObject::TreeObject(bool selectable, bool expandable, QImage icon)
    : TreeObject(selectable, expandable, true, std::move(icon)) {}

TreeObject::TreeObject(bool selectable, bool expandable, bool visible, QImage icon)
    : selectable(selectable), expandable(expandable), visible(visible), icon(std::move(icon)) {}

TreeObject::~TreeObject() = default;

std::shared_ptr<kavro::xml::XMLObject> TreeObject::Clone() const {
    return std::make_shared<TreeObject>(*this);
}

TreeObject* TreeObject::of(const XMLNode& element) {
    // The cast gives null for a missing object as well as for one of another type. The pointer is
    // borrowed and holds only while the element keeps that object attached.
    return dynamic_cast<TreeObject*>(element.getObject().get());
}

const QImage& TreeObject::MODULE_ICON() {
    return pictures().module;
}
const QImage& TreeObject::TARGET_ICON() {
    return pictures().target;
}
const QImage& TreeObject::TARGET_FOLDER() {
    return pictures().targetFolder;
}
const QImage& TreeObject::DEVELOP_LINK() {
    return pictures().develop;
}
const QImage& TreeObject::RELEASE_LINK() {
    return pictures().release;
}
const QImage& TreeObject::DEPEND_LINK() {
    return pictures().depend;
}
const std::array<QImage, 3>& TreeObject::FOLDER_ICONS() {
    return pictures().folders;
}
const std::array<QImage, 7>& TreeObject::SWITCH_ICONS() {
    return pictures().switches;
}

std::optional<QColor> TreeObject::parseColor(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        // For the last part the count is npos, which takes the rest of the text. Empty parts are
        // kept, so "1,2," has three parts and fails on the empty one, not on the count.
        parts.push_back(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (parts.size() != 3) return std::nullopt;
    int32_t rgb[3];
    for (size_t i = 0; i < 3; ++i) {
        bool notNumber = false;
        const std::optional<int32_t> value = parseColorPart(parts[i], notNumber);
        if (notNumber) {
            std::cout << "TreeObject.parseColor: not a number: \"" << parts[i] << "\"" << std::endl;
            return std::nullopt;
        }
        // The first bad part decides: "300,x,5" ends here at 300 without a message, since the x is
        // not looked at.
        if (!value) return std::nullopt;
        rgb[i] = *value;
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

void TreeObject::paintComponent(QPainter& g, const XMLNode& element, const TreePanel& panel) const {
    const int32_t rowWidth = panel.width() - 3;
    const int32_t depth = element.getHeight();
    const int32_t x = 19 * depth;

    if (const std::string* background = element.getAttributeValue("BackgroundColor")) {
        if (auto color = parseColor(*background)) {
            // The bar starts after the picture and stops 3 pixels before the row's end. With a
            // panel 300 wide and depth 2, x is 38 and w is 297 - 38 - 21 = 238. Deep rows in a
            // narrow panel give w <= 0 and get no bar.
            const int32_t w = rowWidth - x - 21;
            if (w > 0) g.fillRect(QRect(x + 18, 2, w, 14), *color);
        }
    }

    const std::array<QImage, 3>& folders = FOLDER_ICONS();
    // An icon of the element's own wins over the class pictures. Without one, the expandable flag
    // chooses folder or sheet, whether or not the element has children.
    const QImage& picture = !icon.isNull() ? icon : expandable ? folders[expanded ? 1 : 0] : folders[2];
    g.drawImage(QRect(x, 0, 16, 16), picture);

    const std::string* nameAttribute = element.getAttributeValue("name");
    const std::string label = nameAttribute ? *nameAttribute : element.getName().value_or("");
    if (selectable && selected) {
        // Painted after the background bar and before the text, so it covers the former and not
        // the latter; the 6 extra pixels leave 3 on either side of the label.
        g.fillRect(QRect(x + 18, 2, panel.getStringWidth(std::string_view(label)) + 6, 14), kHighlight);
    }
    g.setPen(Qt::black);
    g.drawText(x + 21, 13, QString::fromStdString(label));

    // The root has no connector, and the lines further left start at depth 1.
    if (depth > 0) {
        const std::array<QImage, 7>& switches = SWITCH_ICONS();
        const bool filtered = panel.isFiltered();
        const bool hasChildren = element.countChildren() > 0;
        const int index =
            (hasChildren ? (expanded ? 4 : 2) : 0) + (hasLaterShownSibling(element, filtered) ? 1 : 0);
        // The painter's origin is panel x 3, so at depth 1 the box covers panel x 6 to 14, the
        // columns TreePanel::mousePressed accepts as a hit on the switch.
        g.drawImage(QPoint(19 * (depth - 1) + 3, 0), switches[index]);
        XMLNodePtr ancestor = element.getParent();
        // Each step pairs one ancestor with its column: at depth 3, the parent uses x 22 and the
        // grandparent x 3. A column stays empty when that ancestor has no later shown sibling,
        // because its line has already ended.
        for (int32_t k = depth - 1; k >= 1 && ancestor; --k) {
            if (hasLaterShownSibling(*ancestor, filtered))
                g.drawImage(QPoint(19 * (k - 1) + 3, 0), switches[6]);
            ancestor = ancestor->getParent();
        }
    }
}

}  // namespace kavro::swing

// TreeObject: the display state of one element shown in a tree panel (selectable, expandable, selected,
// expanded, visible, icon), attached to the element as its XMLObject; it also paints the tree part of the
// element's row.
//
// The element owns its TreeObject (shared pointer); copying the element attaches a Clone(). The icon is a
// value (implicitly shared QImage). The class pictures are built once, on first use, and live for the whole
// process.
//
// Threads: the toolkit's event thread, like the panel that paints it; no lock. The class pictures may be
// read from any thread once built.
#pragma once

#include <QColor>
#include <QImage>
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLObject.h"

class QPainter;

namespace kavro::swing {

class TreePanel;

class TreeObject : public kavro::xml::XMLObject {
  public:
    // Selectable and visible; not expandable, selected or expanded; no icon.
    TreeObject();
    // The defaults, then every field copied from other when it is not null.
    explicit TreeObject(const TreeObject* other);
    TreeObject(bool selectable, bool expandable, QImage icon);
    TreeObject(bool selectable, bool expandable, bool visible, QImage icon);
    TreeObject(const TreeObject& other) = default;
    TreeObject& operator=(const TreeObject& other) = default;
    ~TreeObject() override;

    std::shared_ptr<kavro::xml::XMLObject> Clone() const override;

    // The element's TreeObject, or null when it has none or another kind of attached object.
    static TreeObject* of(const kavro::xml::XMLNode& element);
    static TreeObject* of(const kavro::xml::XMLNodePtr& element) { return element ? of(*element) : nullptr; }

    // Paints the tree part of the element's row: g is translated to the row's top left (panel x 3) and
    // clipped to (panel width - 3) x 16.
    void paintComponent(QPainter& g, const kavro::xml::XMLNode& element, const TreePanel& panel) const;

    // "R,G,B": exactly three decimal parts from 0 to 255, no blanks; anything else gives none. A part that is
    // not a number also writes one line on standard output.
    static std::optional<QColor> parseColor(std::string_view text);

    bool isSelectable() const { return selectable; }
    bool isExpandable() const { return expandable; }
    bool isSelected() const { return selected; }
    bool isExpanded() const { return expanded; }
    bool isVisible() const { return visible; }
    // A null picture when there is no icon.
    const QImage& getIcon() const { return icon; }

    void setSelectable(bool flag) { selectable = flag; }
    void setExpandable(bool flag) { expandable = flag; }
    void setSelected(bool flag) { selected = flag; }
    void setExpanded(bool flag) { expanded = flag; }
    void setVisible(bool flag) { visible = flag; }
    void setIcon(QImage picture) { icon = std::move(picture); }

    void toggleSelected() { selected = !selected; }
    void toggleExpanded() { expanded = !expanded; }
    void toggleVisible() { visible = !visible; }

    // Class pictures, 16 x 16, opaque. The panel picks only FOLDER_ICONS and SWITCH_ICONS itself; the others
    // are offered to applications as element icons.
    static const QImage& MODULE_ICON();
    static const QImage& TARGET_ICON();
    static const QImage& TARGET_FOLDER();
    static const QImage& DEVELOP_LINK();
    static const QImage& RELEASE_LINK();
    static const QImage& DEPEND_LINK();
    // [0] closed folder, [1] open folder, [2] sheet of paper.
    static const std::array<QImage, 3>& FOLDER_ICONS();
    // Connectors: [0] last leaf, [1] leaf, [2] last collapsed, [3] collapsed, [4] last expanded,
    // [5] expanded, [6] ancestor line.
    static const std::array<QImage, 7>& SWITCH_ICONS();

  private:
    bool selectable = true;
    bool expandable = false;
    bool selected = false;
    bool expanded = false;
    bool visible = true;
    QImage icon;
};

}  // namespace kavro::swing

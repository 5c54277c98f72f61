// Helpers shared by the tree panel tests: documents with flags written into them, synthesized mouse input
// and pixel reading.
#pragma once

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <memory>
#include <string>
#include <vector>

#include "kavro/swing/TreeEvent.h"
#include "kavro/swing/TreeListener.h"
#include "kavro/swing/TreeObject.h"
#include "kavro/swing/TreePanel.h"
#include "kavro/xml/XMLTree.h"

namespace kavro::swing::test {

// Gives every element a TreeObject set from its attribute "t": n = no TreeObject, x = expandable and
// expanded, c = expandable and collapsed, h = not visible, u = not selectable, s = selected.
inline void attachObjects(const kavro::xml::XMLTree& tree) {
    for (const auto& element : tree.toVector()) {
        const std::string flags = element->getAttribute("t").value_or("");
        if (flags.find('n') != std::string::npos) continue;
        auto object = std::make_shared<TreeObject>();
        object->setExpandable(flags.find_first_of("xc") != std::string::npos);
        object->setExpanded(flags.find('x') != std::string::npos);
        object->setVisible(flags.find('h') == std::string::npos);
        object->setSelectable(flags.find('u') == std::string::npos);
        object->setSelected(flags.find('s') != std::string::npos);
        element->setObject(object);
    }
}

// The label of an element: its "name" attribute or its element name.
inline std::string label(const kavro::xml::XMLNodePtr& element) {
    if (!element) return "null";
    return element->getAttribute("name").value_or(element->getName().value_or(""));
}

// The labels of the shown rows, in order.
inline std::vector<std::string> shownRows(const TreePanel& panel) {
    std::vector<std::string> rows;
    for (int32_t row = 0; auto element = panel.getNodeAtRow(row); ++row) rows.push_back(label(element));
    return rows;
}

// The labels of every selected element (without clearing).
inline std::vector<std::string> selectedLabels(TreePanel& panel) {
    std::vector<std::string> labels;
    for (const auto& element : panel.getSelectedNodes(false)) labels.push_back(label(element));
    return labels;
}

// Sends one synthesized mouse event to the widget.
inline void sendMouse(QWidget& widget, QEvent::Type type, int x, int y,
                      Qt::MouseButton button = Qt::LeftButton,
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    const QPointF local(x, y);
    Qt::MouseButtons held = button;
    Qt::MouseButton changed = button;
    if (type == QEvent::MouseButtonRelease) held = Qt::NoButton;
    if (type == QEvent::MouseMove) changed = Qt::NoButton;
    QMouseEvent event(type, local, widget.mapToGlobal(local), changed, held, modifiers);
    QApplication::sendEvent(&widget, &event);
}

// A press and its release.
inline void click(QWidget& widget, int x, int y, Qt::MouseButton button = Qt::LeftButton,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    sendMouse(widget, QEvent::MouseButtonPress, x, y, button, modifiers);
    sendMouse(widget, QEvent::MouseButtonRelease, x, y, button, modifiers);
}

// The toolkit's sequence of a double click: press, release, double-click press, release.
inline void doubleClick(QWidget& widget, int x, int y) {
    click(widget, x, y);
    sendMouse(widget, QEvent::MouseButtonDblClick, x, y);
    sendMouse(widget, QEvent::MouseButtonRelease, x, y);
}

// Paints the panel into a picture of its own size (or wider), first filled with a marker colour.
inline QImage paint(TreePanel& panel, int imageWidth = -1, QColor background = Qt::white) {
    QImage image(imageWidth < 0 ? panel.width() : imageWidth, panel.height(), QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    panel.paintComponent(painter);
    return image;
}

inline QColor pixel(const QImage& image, int x, int y) {
    return image.pixelColor(x, y);
}

// Records every event it receives.
class RecordingListener : public TreeListener {
  public:
    void handleTreeEvent(const TreeEvent& event) override {
        ids.push_back(event.getID());
        texts.push_back(event.toString());
        sources.push_back(event.getSource());
        positions.emplace_back(event.getX(), event.getY());
    }

    std::vector<int32_t> ids;
    std::vector<std::string> texts;
    std::vector<kavro::xml::XMLNodePtr> sources;
    std::vector<std::pair<int32_t, int32_t>> positions;
};

}  // namespace kavro::swing::test

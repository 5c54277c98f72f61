// A frame of known content for the rendering pipeline tests: on a dark blue fill, a filled red rectangle,
// three 32 x 32 pictures turned by different angles and composited at half opacity, and a line of text.
// Its drawing operations are one fill of the canvas and one of the rectangle, three image draws and one
// text run.
#pragma once

#include <QColor>
#include <QFont>
#include <QPainter>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/Image.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/Sequencer.h"

namespace referenceframe {

constexpr int WIDTH = 200;
constexpr int HEIGHT = 150;
inline const QColor FILL(20, 30, 90);
inline const QColor BOX(200, 40, 40);

// An element that draws with a given function and counts the mouse presses it receives.
class Painted : public kavro::gfx::Animation {
  public:
    explicit Painted(std::function<void(QPainter&)> paint)
        : Animation(std::string("painted")), paint(std::move(paint)) {}
    void update(QPainter& context, kavro::gfx::Sequencer*) override {
        if (paint) paint(context);
    }
    void handleKeyEvent(kavro::gfx::KeyEvent&) override {}
    void handleMouseEvent(kavro::gfx::MouseEvent& event) override {
        if (event.getID() == kavro::gfx::MouseEvent::MOUSE_PRESSED) ++presses;
    }
    void handleFocusEvent(kavro::gfx::FocusEvent&) override {}

    std::function<void(QPainter&)> paint;
    int presses = 0;
};

inline std::shared_ptr<Painted> element(int x, int y, int w, int h, std::function<void(QPainter&)> paint) {
    auto e = std::make_shared<Painted>(std::move(paint));
    e->setBounds(x, y, w, h);
    e->setVisible(true);
    return e;
}

// A 32 x 32 picture with a border, a lighter square inside and a marked corner, so a wrong turn or flip
// shows. Accelerated when asked and an engine exists.
inline std::shared_ptr<kavro::gfx::Image> sprite(bool accelerated) {
    auto image = kavro::gfx::ImageManager::createImage(32, 32, accelerated);
    QPainter painter(&image->getImage());
    painter.fillRect(0, 0, 32, 32, QColor(40, 220, 90));
    painter.fillRect(8, 8, 16, 16, QColor(250, 250, 0));
    painter.fillRect(0, 0, 6, 6, QColor(250, 250, 250));
    return image;
}

// The reference frame's tree; the pictures are kept by the elements that draw them.
inline std::shared_ptr<Painted> scene(bool acceleratedImages) {
    auto root = element(0, 0, WIDTH, HEIGHT, nullptr);
    root->addChild(element(10, 10, 60, 40, [](QPainter& c) { c.fillRect(0, 0, 60, 40, BOX); }));
    const int angles[] = {20, 55, 90};
    for (int i = 0; i < 3; ++i) {
        std::shared_ptr<kavro::gfx::Image> image = sprite(acceleratedImages);
        auto picture =
            element(44 + 45 * i, 64, 32, 32, [image](QPainter& c) { c.drawImage(0, 0, image->getImage()); });
        picture->setAngle(angles[i]);
        picture->setPivot(0.5);
        picture->setOpacity(0.5);
        root->addChild(picture);
    }
    root->addChild(element(20, 118, 160, 30, [](QPainter& c) {
        QFont font("DejaVu Sans");
        font.setPixelSize(16);
        c.setFont(font);
        c.setPen(Qt::white);
        c.drawText(QPoint(0, 20), "Vorlheim 42");
    }));
    return root;
}

}  // namespace referenceframe

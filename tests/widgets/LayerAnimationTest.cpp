/*
 * Checks a container element that paints nothing of its own and does not react to input, but
 * positions its children and lets them show. One test looks at freshly built layers. The other
 * builds a tree of root, layer and picture, and keeps its first frame as the reference. It then
 * sends events straight to the layer's handlers, and after that through the engine, and compares a
 * new frame with the reference each time.
 */
#include "kavro/gfx/animations/LayerAnimation.h"

#include <gtest/gtest.h>

#include "SpriteTestSupport.h"
#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/animations/ImageAnimation.h"

using kavro::gfx::FocusEvent;
using kavro::gfx::KeyEvent;
using kavro::gfx::MouseEvent;
using kavro::gfx::Sequencer;
using kavro::gfx::animations::LayerAnimation;

namespace {

TEST(LayerAnimationTest, ConstructorsSetBoundsAndName) {
    LayerAnimation plain(1, 2, 30, 40);
    LayerAnimation named(-5, 6, 7, 8, "hud");
    EXPECT_EQ(plain.getBounds(), QRect(1, 2, 30, 40));
    EXPECT_EQ(plain.getName(), std::optional<std::string>("LayerAnimation"));
    EXPECT_EQ(named.getBounds(), QRect(-5, 6, 7, 8));
    EXPECT_EQ(named.getName(), std::optional<std::string>("hud"));
    // The four flags start out off, which is why the next test has to switch them on for each
    // element before anything is drawn.
    EXPECT_FALSE(plain.isEnabled() || plain.isVisible() || plain.isFocusable() || plain.isClickable());
}

TEST(LayerAnimationTest, DrawsNothingAndIgnoresInputButItsChildrenAreDrawn) {
    spritetest::PictureDir files;
    files.write("dot.png", spritetest::gradient(4, 4));
    Sequencer engine(20, 20);
    // With an opaque black fill, a pixel that nobody paints has a known value, so anything the
    // layer drew itself would stand out.
    engine.setFillColor(QColor(0, 0, 0));
    auto root = std::make_shared<LayerAnimation>(0, 0, 20, 20, "root");
    auto layer = std::make_shared<LayerAnimation>(2, 2, 16, 16);
    auto inner = std::make_shared<kavro::gfx::animations::ImageAnimation>("dot.png", 4, 4);
    // Every flag is on, so the layer cannot pass merely because it was disabled or hidden. The
    // vector names the base type because the list mixes layers and a picture.
    for (const std::shared_ptr<kavro::gfx::Animation>& e :
         std::vector<std::shared_ptr<kavro::gfx::Animation>>{root, layer, inner}) {
        e->setEnabled(true);
        e->setVisible(true);
        e->setFocusable(true);
        e->setClickable(true);
    }
    root->addChild(layer);
    layer->addChild(inner);
    engine.setRoot(root);
    ASSERT_TRUE(engine.frame(1'000'000));
    const QImage screen = engine.getScreenImage();
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Only the picture of the child, at the layer's (2, 2) plus its own (4, 4), shows.
            const bool onChild = x >= 6 && x < 10 && y >= 6 && y < 10;
            // The child covers 6 to 9 in both directions, and its pixels hold their own
            // coordinates: screen pixel (7, 8) must be (1, 2, 77).
            ASSERT_EQ(screen.pixel(x, y), onChild ? qRgb(x - 6, y - 6, 77) : qRgb(0, 0, 0)) << x << "," << y;
        }
    }

    // Everything the element shows of itself, its subtree and the engine, before and after its handlers
    // get keys, every kind of mouse event and focus events: nothing changes, nothing more is drawn.
    auto state = [&] {
        std::string all = layer->toString() + inner->toString() + std::to_string(layer->countChildren());
        for (bool flag : {layer->isEnabled(), layer->isVisible(), layer->isFocusable(), layer->isClickable()})
            all += flag ? "1" : "0";
        all += " " + std::to_string(layer->getAngle()) + " " + std::to_string(layer->getScaleX()) + " " +
               std::to_string(layer->getScaleY()) + " " + std::to_string(layer->getPivotX()) + " " +
               std::to_string(layer->getOpacity()) + (layer->getCursor() ? " cursor" : " none") +
               (engine.getFocusOwner() ? " focus" : " nofocus") + (layer->getParent() == root ? " p" : " -");
        return all;
    };
    const std::string before = state();
    for (int32_t id : {KeyEvent::KEY_PRESSED, KeyEvent::KEY_RELEASED, KeyEvent::KEY_TYPED}) {
        for (int32_t code : {KeyEvent::VK_ESCAPE, KeyEvent::VK_ENTER, KeyEvent::VK_TAB, KeyEvent::VK_LEFT}) {
            KeyEvent key(id, &engine, 0, 0, code, u'x');
            // The handler is called directly, so the event arrives whatever element has the focus,
            // and routing in the engine plays no part.
            layer->handleKeyEvent(key);
        }
    }
    // The loop counts through the ids, so it relies on the mouse events being numbered without
    // gaps from MOUSE_CLICKED to MOUSE_WHEEL.
    for (int32_t id = MouseEvent::MOUSE_CLICKED; id <= MouseEvent::MOUSE_WHEEL; ++id) {
        MouseEvent mouse(id, &engine, 0, 0, 3, 3, 1, false, MouseEvent::BUTTON1, 1);
        layer->handleMouseEvent(mouse);
    }
    for (int32_t id : {FocusEvent::FOCUS_GAINED, FocusEvent::FOCUS_LOST}) {
        FocusEvent focus(id, &engine);
        layer->handleFocusEvent(focus);
    }
    EXPECT_EQ(state(), before);
    // Comparing the state is not enough, since a handler could have changed something that shows
    // up only when drawing.
    ASSERT_TRUE(engine.frame(1'000'100));
    EXPECT_EQ(engine.getScreenImage(), screen);
    // The same input through the engine, on the layer beside its child: the next frame is the same picture.
    KeyEvent key(KeyEvent::KEY_PRESSED, &engine, 0, 0, KeyEvent::VK_ESCAPE, u'\x1b');
    // The point (3, 3) lies inside the layer, which begins at (2, 2), but outside the child, which
    // begins at (6, 6). The click is thus aimed at the layer itself.
    MouseEvent press(MouseEvent::MOUSE_PRESSED, &engine, 0, 0, 3, 3, 1, false, MouseEvent::BUTTON1);
    // The focus is requested before the key is sent, so that the engine has the layer as the
    // target for it.
    engine.requestFocus(layer);
    engine.mousePressed(press);
    MouseEvent release(MouseEvent::MOUSE_RELEASED, &engine, 0, 0, 3, 3, 1, false, MouseEvent::BUTTON1);
    engine.mouseReleased(release);
    engine.keyPressed(key);
    ASSERT_TRUE(engine.frame(1'000'200));
    EXPECT_EQ(engine.getScreenImage(), screen) << "input changed what the layer shows";
    // state() is not compared here, because it also records whether there is a focus owner, and
    // the request above may have changed that. Bounds, name and child are checked instead.
    EXPECT_EQ(layer->toString(), "LayerAnimation [2,2,16,16]");
    EXPECT_EQ(layer->getChild(), inner);
}

}  // namespace

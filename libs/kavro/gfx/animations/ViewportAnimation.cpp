/*
 * Scrolls content larger than the widget and paints up to two scroll bars along its bottom and
 * right edges. The viewable size is the widget's size less the space the bars take, and the
 * offsets, the thumbs and the mouse hit tests all derive from it. Keys, arrow presses, track
 * presses and thumb drags end in setViewportX or setViewportY, which clamp the offset and mark the
 * bars for repainting. The held flags set by a press choose the pressed pictures and colours,
 * steer later drags and last until the button is released.
 */
#include "kavro/gfx/animations/ViewportAnimation.h"

#include <algorithm>
#include <cmath>

#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/Saturating.h"
#include "kavro/gfx/animations/WidgetKit.h"
#include "kavro/sfx/SoundManager.h"

namespace kavro::gfx::animations {

const QColor ViewportAnimation::DISABLED_COLOR(0, 0, 0);
const QColor ViewportAnimation::ENABLED_COLOR(31, 31, 31);
const QColor ViewportAnimation::PRESSED_COLOR(63, 63, 63);
const QColor ViewportAnimation::BORDER_COLOR(255, 255, 255, 127);

namespace {

// Thumb position and length along a track of the bar (start after the first arrow, track length t).
struct Thumb {
    // Stays false when there is no content; callers then neither paint the thumb nor test presses
    // against it.
    bool shown = false;
    // Measured from the start of the bar, first arrow included, so it compares directly with a
    // mouse position.
    int64_t pos = 0;
    int64_t length = 0;
};

// Maps an offset to the track in proportion. For a view of 184, content of 500 and arrows of 16
// the track is 152; offset 100 gives 0.2 * 152 = 30.4, rounded up to 31, so pos is 47, and the
// length is 0.368 * 152 = 55.9, cut to 55.
Thumb thumbOf(int64_t offset, int64_t content, int64_t viewable, int64_t arrow) {
    Thumb thumb;
    if (content <= 0) return thumb;  // no position or length without content
    int64_t track = viewable - 2 * arrow;
    thumb.shown = true;
    thumb.pos = arrow + static_cast<int64_t>(
                            std::ceil(static_cast<double>(offset) / static_cast<double>(content) * track));
    // Very long content would shrink the thumb to nothing: a view of 100 over 100000 with a track
    // of 80 gives 0.08, cut to 0. The floor of 2 keeps it visible.
    thumb.length = std::max<int64_t>(
        2, static_cast<int64_t>(static_cast<double>(viewable) / static_cast<double>(content) * track));
    // At the last offset the thumb should touch the second arrow. Rounding the position up and the
    // length down normally achieves this (97 + 55 = 152 in the example above); this closes a gap
    // left by floating-point error.
    if (offset == content - viewable && thumb.pos + thumb.length < viewable - arrow) {
        thumb.pos = viewable - arrow - thumb.length;
    }
    return thumb;
}

}  // namespace

ViewportAnimation::ViewportAnimation() : ViewportAnimation(std::string("ViewportAnimation")) {}

ViewportAnimation::ViewportAnimation(std::optional<std::string> name) : Animation(std::move(name)) {}

// Reports whether the content exceeds the full widget in either direction and hands back the size
// of one bar part, the picture being a grid of 6 columns and 3 rows. When bars are off or there is
// no picture, c and r keep the caller's values.
bool ViewportAnimation::overflows(int64_t& c, int64_t& r) {
    std::shared_ptr<Image> image = getScrollBarImage();
    if (scrollBar == NO_BARS || !image || thickness <= 0) return false;
    c = image->getWidth() / 6;
    r = image->getHeight() / 3;
    return int64_t{getContentWidth()} > getWidth() || int64_t{getContentHeight()} > getHeight();
}

// The height is compared with what remains above a horizontal bar, because one bar's space can
// make the other necessary. In a 200 x 100 widget with 16 x 16 parts, content of 300 x 90 is too
// wide; 90 exceeds 100 - 16 = 84, so the viewable width becomes 184. If nothing overflows the full
// widget, the whole width is returned.
int32_t ViewportAnimation::getViewableWidth() {
    int64_t c = 0;
    int64_t r = 0;
    if (overflows(c, r) && getContentHeight() > getHeight() - r) return clampToInt32(getWidth() - c);
    return getWidth();
}

// The mirror of getViewableWidth. Both compare with the widget's full size and not with each
// other's result, so neither calls the other.
int32_t ViewportAnimation::getViewableHeight() {
    int64_t c = 0;
    int64_t r = 0;
    if (overflows(c, r) && getContentWidth() > getWidth() - c) return clampToInt32(getHeight() - r);
    return getHeight();
}

// Looks at the code alone: a listed key gives true even while the viewport is disabled or has
// nothing to scroll.
bool ViewportAnimation::isViewportKey(int32_t keyCode) {
    switch (keyCode) {
        case 33:
        case 34:
        case 35:
        case 36:
        case 37:
        case 38:
        case 39:
        case 40:
        case 98:
        case 100:
        case 102:
        case 104:
        case 226:
        case 227:
            return true;
        default:
            return false;
    }
}

void ViewportAnimation::setScrollBar(int32_t mode) {
    if (mode < FIRST_TYPE || mode > LAST_TYPE) return;
    scrollBar = mode;
    markBars();
}

// Keeps the offset between 0 and the content width less the viewable width. With content of 500
// and a view of 184, a request for 400 ends at 316. The parameter has 64 bits so that callers can
// add a step or a page to an offset without wrapping, and may overshoot and leave the limit to
// this method.
void ViewportAnimation::setViewportX(int64_t x) {
    int64_t vw = getViewableWidth();
    int64_t cw = getContentWidth();
    if (x < 0 || vw >= cw) {
        viewportX = 0;
    } else if (x + vw > cw) {
        viewportX = clampToInt32(cw - vw);
    } else {
        viewportX = clampToInt32(x);
    }
    markBars();
}

void ViewportAnimation::setViewportY(int64_t y) {
    int64_t vh = getViewableHeight();
    int64_t ch = getContentHeight();
    if (y < 0 || vh >= ch) {
        viewportY = 0;
    } else if (y + vh > ch) {
        viewportY = clampToInt32(ch - vh);
    } else {
        viewportY = clampToInt32(y);
    }
    markBars();
}

void ViewportAnimation::setViewportLocation(int64_t x, int64_t y) {
    setViewportX(x);
    setViewportY(y);
}

void ViewportAnimation::setScrollBarThickness(int32_t t) {
    thickness = t;
    markBars();
}

// This colour and the enabled and pressed ones fill the thumb only; arrows and track come from the
// picture. An empty value brings back the default.
void ViewportAnimation::setDisabledColor(const std::optional<QColor>& color) {
    disabledColor = color ? *color : DISABLED_COLOR;
    markBars();
}

void ViewportAnimation::setEnabledColor(const std::optional<QColor>& color) {
    enabledColor = color ? *color : ENABLED_COLOR;
    markBars();
}

void ViewportAnimation::setPressedColor(const std::optional<QColor>& color) {
    pressedColor = color ? *color : PRESSED_COLOR;
    markBars();
}

void ViewportAnimation::setBorderColor(const std::optional<QColor>& color) {
    borderColor = color ? *color : BORDER_COLOR;
    markBars();
}

// The enabled state selects the pictures and the thumb colour, so both overloads must mark the
// painted bars as stale.
void ViewportAnimation::setEnabled(bool flag) {
    Animation::setEnabled(flag);
    markBars();
}

void ViewportAnimation::setEnabled(bool flag, bool deep) {
    Animation::setEnabled(flag, deep);
    markBars();
}

// Painting and press handling both ask here with the same figures, so a bar hidden by this test
// takes no presses either.
bool ViewportAnimation::horizontalBarShown(int32_t vw, int32_t cw, const Image* image) {
    return image && thickness > 0 && (scrollBar == BOTH_BARS || scrollBar == HORIZONTAL) &&
           (cw > vw || vw != getWidth());
}

bool ViewportAnimation::verticalBarShown(int32_t vh, int32_t ch, const Image* image) {
    return image && thickness > 0 && (scrollBar == BOTH_BARS || scrollBar == VERTICAL) &&
           (ch > vh || vh != getHeight());
}

void ViewportAnimation::update(QPainter& context, Sequencer* observer) {
    if (!getScrollBarImage()) return;
    bars.draw(context, observer, getWidth(), getHeight(), [this](QPainter& p) { paintBars(p); });
}

void ViewportAnimation::paintBars(QPainter& context) {
    std::shared_ptr<Image> image = getScrollBarImage();
    if (!image) return;
    const Image& img = *image;
    int32_t c = img.getWidth() / 6;
    int32_t r = img.getHeight() / 3;
    // The track loops below advance by c and r, so a zero would keep them from ending.
    if (c <= 0 || r <= 0) return;  // too small a picture to cut into bar parts
    int32_t vw = getViewableWidth();
    int32_t vh = getViewableHeight();
    int32_t cw = getContentWidth();
    int32_t ch = getContentHeight();
    bool enabled = isEnabled();
    // Being disabled wins over being held, so a thumb still held when the widget is disabled is
    // painted in the disabled colour.
    auto fill = [&](bool held) { return !enabled ? disabledColor : (held ? pressedColor : enabledColor); };

    if (horizontalBarShown(vw, cw, image.get())) {
        // Columns 0 to 2 of the picture hold the left arrow, track and right arrow of the
        // horizontal bar; the row gives the state: 0 disabled, 1 normal, 2 held. The track has no
        // held form.
        auto row = [&](bool held) { return !enabled ? 0 : (held ? 2 : 1); };
        WidgetKit::drawPart(context, img, 0, row(leftPressed) * r, c, r, 0, vh);
        WidgetKit::drawPart(context, img, 2 * c, row(rightPressed) * r, c, r, int64_t{vw} - c, vh);
        int64_t length = int64_t{vw} - 2 * c;
        int32_t trackRow = enabled ? 1 : 0;
        for (int64_t at = 0; at < length; at += c) {
            // The last tile is cut to what is left: a track of 152 with parts of 16 takes nine
            // whole tiles and one of 8, so the track does not run over the right arrow.
            int32_t part = static_cast<int32_t>(std::min<int64_t>(c, length - at));
            WidgetKit::drawPart(context, img, c, trackRow * r, part, r, c + at, vh);
        }
        Thumb thumb = thumbOf(viewportX, cw, vw, c);
        if (thumb.shown) {
            // Centres the thumb across the bar: with r = 16 and a thickness of 10 it starts 3
            // pixels below the bar's top.
            const int64_t y = vh + (int64_t{r} - thickness) / 2;
            WidgetKit::fill(context, thumb.pos, y, thumb.length, thickness, fill(hrzBarPressed));
            WidgetKit::drawOutline(context, thumb.pos, y, thumb.length - 1, int64_t{thickness} - 1,
                                   borderColor);
        }
    }
    if (verticalBarShown(vh, ch, image.get())) {
        // The vertical bar turns the grid round: columns 3 to 5 give the state, and rows 0 to 2
        // hold the up arrow, track and down arrow.
        auto col = [&](bool held) { return !enabled ? 3 : (held ? 5 : 4); };
        WidgetKit::drawPart(context, img, col(upPressed) * c, 0, c, r, vw, 0);
        WidgetKit::drawPart(context, img, col(downPressed) * c, 2 * r, c, r, vw, int64_t{vh} - r);
        int64_t length = int64_t{vh} - 2 * r;
        int32_t trackCol = enabled ? 4 : 3;
        for (int64_t at = 0; at < length; at += r) {
            int32_t part = static_cast<int32_t>(std::min<int64_t>(r, length - at));
            WidgetKit::drawPart(context, img, trackCol * c, r, c, part, vw, r + at);
        }
        Thumb thumb = thumbOf(viewportY, ch, vh, r);
        if (thumb.shown) {
            const int64_t x = vw + (int64_t{c} - thickness) / 2;
            WidgetKit::fill(context, x, thumb.pos, thickness, thumb.length, fill(vrtBarPressed));
            WidgetKit::drawOutline(context, x, thumb.pos, int64_t{thickness} - 1, thumb.length - 1,
                                   borderColor);
        }
    }
}

void ViewportAnimation::handleKeyEvent(KeyEvent& event) {
    if (!isEnabled() || event.getID() != KeyEvent::KEY_PRESSED) return;
    int64_t vh = getViewableHeight();
    // A page is the largest multiple of the increment within the viewable height (the whole height for an
    // increment of 0).
    int64_t page = increment == 0 ? vh : (vh / increment) * increment;
    switch (event.getKeyCode()) {
        case KeyEvent::VK_HOME:
            setViewportY(0);
            break;
        case KeyEvent::VK_END:
            // For content shorter than the view this is negative, which setViewportY turns into 0.
            setViewportY(int64_t{getContentHeight()} - vh);
            break;
        case KeyEvent::VK_PAGE_UP:
            setViewportY(viewportY - page);
            break;
        case KeyEvent::VK_PAGE_DOWN:
            // With a view of 100 and an increment of 16 the page is 6 * 16 = 96, so an offset on a
            // multiple of the increment stays on one unless the end of the content stops it.
            setViewportY(viewportY + page);
            break;
        case KeyEvent::VK_UP:
        case KeyEvent::VK_NUMPAD8:
            setViewportY(int64_t{viewportY} - increment);
            break;
        case KeyEvent::VK_DOWN:
        case KeyEvent::VK_NUMPAD2:
            setViewportY(int64_t{viewportY} + increment);
            break;
        case KeyEvent::VK_LEFT:
        case KeyEvent::VK_NUMPAD4:
        case KeyEvent::VK_KP_LEFT:
            setViewportX(int64_t{viewportX} - increment);
            break;
        case KeyEvent::VK_RIGHT:
        case KeyEvent::VK_NUMPAD6:
        case KeyEvent::VK_KP_RIGHT:
            setViewportX(int64_t{viewportX} + increment);
            break;
        default:
            break;
    }
}

// Marks the bars only if something was held, so releases that follow no press on a bar cause no
// repaint.
void ViewportAnimation::releaseHolds() {
    bool held = upPressed || downPressed || leftPressed || rightPressed || hrzBarPressed || vrtBarPressed;
    upPressed = downPressed = leftPressed = rightPressed = hrzBarPressed = vrtBarPressed = false;
    if (held) markBars();
}

void ViewportAnimation::handleMouseEvent(MouseEvent& event) {
    std::shared_ptr<Image> image = getScrollBarImage();
    if (!image) return;
    int32_t c = image->getWidth() / 6;
    int32_t r = image->getHeight() / 3;
    int64_t vw = getViewableWidth();
    int64_t vh = getViewableHeight();
    int64_t cw = getContentWidth();
    int64_t ch = getContentHeight();
    int64_t x = event.getX();
    int64_t y = event.getY();
    switch (event.getID()) {
        case MouseEvent::MOUSE_PRESSED: {
            if (!isEnabled() || event.getButton() != MouseEvent::BUTTON1) return;
            // Event positions are compared with the figures used for painting, so they must be
            // relative to the widget's top left corner.
            if (horizontalBarShown(static_cast<int32_t>(vw), static_cast<int32_t>(cw), image.get()) &&
                y >= vh) {
                if (x >= 0 && x <= c - 1) {
                    WidgetKit::play(sfx::SoundManager::DEFAULT_CLICK_SOUND);
                    // Set before the scroll call, whose markBars also covers the change to the
                    // held picture, even when the offset is already at its limit.
                    leftPressed = true;
                    setViewportX(int64_t{viewportX} - increment);
                } else if (x >= vw - c && x <= vw - 1) {
                    WidgetKit::play(sfx::SoundManager::DEFAULT_CLICK_SOUND);
                    rightPressed = true;
                    setViewportX(int64_t{viewportX} + increment);
                } else if (x >= c && x <= vw - c - 1) {
                    Thumb thumb = thumbOf(viewportX, cw, vw, c);
                    if (thumb.shown) {
                        if (x < thumb.pos) {
                            // A press on the track beside the thumb moves by the whole viewable
                            // width, not rounded to the increment as the page keys are.
                            setViewportX(viewportX - vw);
                        } else if (x <= thumb.pos + thumb.length - 1) {
                            // Taking hold of the thumb moves nothing, so the bars must be marked
                            // here for the pressed colour to appear. mpx is the point from which
                            // the first drag is measured.
                            hrzBarPressed = true;
                            mpx = static_cast<int32_t>(x);
                            markBars();
                        } else {
                            setViewportX(viewportX + vw);
                        }
                    }
                }
            }
            // Tested independently of the horizontal bar. With views longer than an arrow, a press
            // in the corner where the bars meet does nothing: each bar requires the position along
            // it to lie within its own length.
            if (verticalBarShown(static_cast<int32_t>(vh), static_cast<int32_t>(ch), image.get()) &&
                x >= vw) {
                if (y >= 0 && y <= r - 1) {
                    WidgetKit::play(sfx::SoundManager::DEFAULT_CLICK_SOUND);
                    upPressed = true;
                    setViewportY(int64_t{viewportY} - increment);
                } else if (y >= vh - r && y <= vh - 1) {
                    WidgetKit::play(sfx::SoundManager::DEFAULT_CLICK_SOUND);
                    downPressed = true;
                    setViewportY(int64_t{viewportY} + increment);
                } else if (y >= r && y <= vh - r - 1) {
                    Thumb thumb = thumbOf(viewportY, ch, vh, r);
                    if (thumb.shown) {
                        if (y < thumb.pos) {
                            setViewportY(viewportY - vh);
                        } else if (y <= thumb.pos + thumb.length - 1) {
                            vrtBarPressed = true;
                            mpy = static_cast<int32_t>(y);
                            markBars();
                        } else {
                            setViewportY(viewportY + vh);
                        }
                    }
                }
            }
            break;
        }
        case MouseEvent::MOUSE_RELEASED:
            // There is no test for being enabled, so a hold begun before the widget was disabled
            // still ends here.
            if (event.getButton() == MouseEvent::BUTTON1) releaseHolds();
            break;
        case MouseEvent::MOUSE_DRAGGED: {
            if (!isEnabled()) return;
            // While an arrow is held, each drag event scrolls by one more increment, wherever the
            // pointer has moved to.
            if (upPressed) setViewportY(int64_t{viewportY} - increment);
            if (downPressed) setViewportY(int64_t{viewportY} + increment);
            if (leftPressed) setViewportX(int64_t{viewportX} - increment);
            if (rightPressed) setViewportX(int64_t{viewportX} + increment);
            if (hrzBarPressed) {
                int64_t track = vw - 2 * c;
                // Converts pointer movement along the track into content distance. With content of
                // 500 and a track of 152, moving 10 pixels scrolls 5000 / 152 = 32; dividing first
                // would give only 30. A track of zero, where the arrows fill the bar, must not
                // reach the division.
                if (track > 0) setViewportX(viewportX + (x - mpx) * cw / track);
                // Moves the reference point along, so that the next drag adds only the movement
                // since this one.
                mpx = static_cast<int32_t>(x);
            }
            if (vrtBarPressed) {
                int64_t track = vh - 2 * r;
                if (track > 0) setViewportY(viewportY + (y - mpy) * ch / track);
                mpy = static_cast<int32_t>(y);
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace kavro::gfx::animations

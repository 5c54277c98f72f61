/*
 * Keeps a cyclic index, its count and a title, and hands them to the arrow-field base class
 * through overridden hooks. Both step hooks go through setIndex, so wrapping happens in one place
 * and index stays within 0 .. selections - 1. setSelections keeps the count above zero, which the
 * remainder in setIndex relies on. Stepping does not touch the title: it stays until setTitle
 * replaces it.
 */
#include "kavro/gfx/animations/SelectionFieldAnimation.h"

#include "kavro/gfx/FontManager.h"

namespace kavro::gfx::animations {

const QFont& SelectionFieldAnimation::DEFAULT_FONT() {
    static const QFont font = FontManager::createFont("SansSerif", FontManager::BOLD, 14);
    return font;
}
const QColor SelectionFieldAnimation::DEFAULT_COLOR(223, 159, 0);
const QColor SelectionFieldAnimation::DISABLE_COLOR(191, 191, 191);

SelectionFieldAnimation::SelectionFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                                 ActionListener* listener)
    : SelectionFieldAnimation(path, x, y, width, listener, std::string("SelectionFieldAnimation")) {}

SelectionFieldAnimation::SelectionFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                                 ActionListener* listener, std::optional<std::string> name)
    : ArrowFieldAnimation(std::move(name), "SelectionFieldAnimation", path, x, y, width, listener) {
    setSelections(10);
    finishConstruction();
}

void SelectionFieldAnimation::setTitle(std::optional<std::string> value) {
    title = std::move(value);
    markRedraw();
}

void SelectionFieldAnimation::setIndex(int32_t i) {
    int32_t r = i % selections;  // never overflows, unlike ((i % n) + n) % n
    // The remainder takes the sign of i: with 10 selections, stepping down from 0 gives -1, which
    // becomes 9 here, while 13 is already 3.
    if (r < 0) r += selections;
    index = r;
    markRedraw();
}

void SelectionFieldAnimation::setSelections(int32_t n) {
    if (n <= 0) return;
    // Index 7 with a new count of 5 becomes 4.
    if (index >= n) index = n - 1;
    selections = n;
    markRedraw();
}

std::optional<QString> SelectionFieldAnimation::shownText() const {
    // No title gives no text, while an empty title still gives an empty string.
    if (!title) return std::nullopt;
    return QString::fromStdString(*title);
}

QColor SelectionFieldAnimation::textColor() const {
    return isEnabled() ? color : DISABLE_COLOR;
}

}  // namespace kavro::gfx::animations

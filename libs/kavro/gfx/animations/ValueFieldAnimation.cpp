/*
 * Keeps the number and the limits behind a field with two arrows; the overrides answer from them
 * whether a step is possible, and both setters mark the field for redraw.
 */
#include "kavro/gfx/animations/ValueFieldAnimation.h"

#include "kavro/gfx/FontManager.h"

namespace kavro::gfx::animations {

const QFont& ValueFieldAnimation::DEFAULT_FONT() {
    static const QFont font = FontManager::createFont("SansSerif", FontManager::BOLD, 16);
    return font;
}
const QColor ValueFieldAnimation::DEFAULT_COLOR(255, 255, 255);

ValueFieldAnimation::ValueFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                         ActionListener* listener)
    : ValueFieldAnimation(path, x, y, width, listener, std::string("ValueFieldAnimation")) {}

ValueFieldAnimation::ValueFieldAnimation(const std::string& path, int32_t x, int32_t y, int32_t width,
                                         ActionListener* listener, std::optional<std::string> name)
    : ArrowFieldAnimation(std::move(name), "ValueFieldAnimation", path, x, y, width, listener) {
    setRange(-1, 1);
    // Called from this constructor's body, where virtual calls already reach this class's
    // overrides, which they would not do in the base constructor.
    finishConstruction();
}

void ValueFieldAnimation::setValue(int32_t v) {
    value = v;
    markRedraw();
}

// With value 7, setRange(0, 3) keeps the 7: stepping up is refused, stepping down works until 0.
void ValueFieldAnimation::setRange(int32_t min, int32_t max) {
    if (min <= max) {
        minValue = min;
        maxValue = max;
    }
    markRedraw();
}

}  // namespace kavro::gfx::animations

/*
 * Caches a widget's drawing in an offscreen image, repaints it only when needed and copies it to
 * the target on each successful draw. Setters and draw meet in the redraw mark, which is cleared
 * only after paint has finished, so an early return or an exception from paint leaves it set for
 * the next call.
 */
#include "kavro/gfx/animations/WidgetBuffer.h"

#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/TracingPainter.h"
#include "kavro/gfx/animations/WidgetKit.h"
#include "kavro/util/Debugger.h"

namespace kavro::gfx::animations {

using util::Debugger;

void WidgetBuffer::draw(QPainter& context, Sequencer* observer, int32_t width, int32_t height,
                        const std::function<void(QPainter&)>& paint) {
    if (buffer && buffer->isAccelerated() && buffer->contentsLost() && WidgetKit::isEngineFocused(observer)) {
        buffer.reset();
        Debugger::println(className + ".update: buffer contents lost", Debugger::FLOOD);
        redraw = true;
    }
    // A buffer of another size is replaced at once, also when no setter marked the change (a resize
    // through the element base).
    if (buffer && (buffer->getWidth() != width || buffer->getHeight() != height)) redraw = true;
    if (redraw) {
        if (width < 1 || height < 1) return;
        // A buffer that already has the right size is cleared and painted again, so a mere colour
        // change allocates nothing.
        if (!buffer || buffer->getWidth() != width || buffer->getHeight() != height) {
            buffer = ImageManager::createImage(width, height, true);
            // The mark is still set here, so the next draw tries the allocation again.
            if (!buffer) return;
            Debugger::println(className + ".update: buffer created", Debugger::FLOOD);
        }
        TracingPainter p(&buffer->getImage());
        ImageManager::clearGraphicsSurface(&p, width, height);
        ImageManager::setMaxGraphicsQuality(&p);
        paint(p);
        p.end();
        redraw = false;
    }
    if (buffer) context.drawImage(0, 0, buffer->getImage());
}

}  // namespace kavro::gfx::animations

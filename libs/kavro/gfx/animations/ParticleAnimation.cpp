/*
 * Loads XML definitions of particle effects, plays them against the clock and can generate one
 * from a picture. setData turns each child of the root into an Emitter and takes the latest
 * emitter end as the length of a pass. start places the particles and fixes the start and stop
 * times; each update then ends or repeats the pass when it is over, and gives every emitter that
 * is due its own elapsed time. A startTime above 0 is the running flag that update, stop and
 * isRunning share. createImageExplosion only builds a definition, which still has to be loaded and
 * started.
 */
#include "kavro/gfx/animations/ParticleAnimation.h"

#include <QImage>
#include <QPen>
#include <climits>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "kavro/gfx/AnimationEvent.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/animations/WidgetKit.h"
#include "kavro/sfx/SoundManager.h"
#include "kavro/util/Clock.h"
#include "kavro/util/FileManager.h"
#include "kavro/util/Random.h"

namespace kavro::gfx::animations {

using util::Clock;
using util::Random;
using xml::XMLNode;
using xml::XMLTree;

namespace {

// The attribute read as a decimal integer when present (a malformed one reads as -2147483648), else the
// default.
int32_t intAttribute(const XMLNode& element, std::string_view name, int32_t fallback) {
    if (element.getAttributeValue(name) == nullptr) return fallback;
    return element.getIntAttribute(name);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "RRGGBBAA" in either case from the first eight characters; the rest is ignored. None when absent;
// a failure when too short or not hexadecimal.
std::optional<QColor> colorAttribute(const XMLNode& element, std::string_view name) {
    const std::string* text = element.getAttributeValue(name);
    if (text == nullptr) return std::nullopt;
    if (text->size() < 8) throw std::runtime_error("ParticleAnimation: colour too short: " + *text);
    // Each pair of digits is one channel, the last being opacity: "FF800040" gives 255, 128, 0 and
    // 64.
    int parts[4];
    for (int i = 0; i < 4; ++i) {
        const int high = hexDigit((*text)[2 * i]);
        const int low = hexDigit((*text)[2 * i + 1]);
        if (high < 0 || low < 0) throw std::runtime_error("ParticleAnimation: bad colour: " + *text);
        parts[i] = high * 16 + low;
    }
    return QColor(parts[0], parts[1], parts[2], parts[3]);
}

// A C++20 conversion to 32 bits wraps modulo 2^32; the definition's values may be anything.
int32_t wrap(int64_t value) {
    return static_cast<int32_t>(value);
}

int64_t truncated(double value) {
    // Casting NaN or a value outside the 64-bit range is undefined behaviour, so those become 0.
    // The test is negated because comparisons with NaN are false. Other values are cut towards
    // zero: 2.9 gives 2 and -2.9 gives -2.
    if (!(value > -9.0e18 && value < 9.0e18)) return 0;
    return static_cast<int64_t>(value);
}

}  // namespace

// ---- Emitter ----

ParticleAnimation::Emitter::Emitter(const XMLNode& element) {
    // Without the attribute the emitter has no particles and draws none, but its steps still count
    // towards the length of the effect. A malformed count reads as a negative number and is
    // rejected below.
    if (element.getAttributeValue("particles") != nullptr) {
        const int32_t count = element.getIntAttribute("particles");
        if (count < 0)
            throw std::runtime_error("ParticleAnimation: bad particle count: " +
                                     *element.getAttributeValue("particles"));
        particles.emplace(static_cast<size_t>(count));
    }
    // Every child element is taken as a movement step, whatever its tag name; document order is
    // playing order.
    for (const auto& child : element.getChildren()) {
        Mutation m;
        m.distance = intAttribute(*child, "distance", 0);
        m.direction = intAttribute(*child, "direction", 0);
        m.duration = intAttribute(*child, "duration", 0);
        m.spread = intAttribute(*child, "spread", 0);
        mutations.push_back(m);
        duration += m.duration;
    }
    color = colorAttribute(element, "color");
    x = intAttribute(element, "x", 0);
    y = intAttribute(element, "y", 0);
    sx = intAttribute(element, "sx", 0);
    sy = intAttribute(element, "sy", 0);
    startTime = intAttribute(element, "time", 0);
}

void ParticleAnimation::Emitter::start() {
    // No step is current yet, so the first update that finds one treats it as new and draws the
    // directions.
    mutation = -1;
    if (!particles) return;
    for (Particle& p : *particles) {
        // Scatters the particle around the emitter's point, up to sx to either side. With sx 2 the
        // draw is scaled by 5: 0.5 gives 2.5, cut to 2, minus 2 is offset 0, while 0.9 gives 4 and
        // offset 2.
        const int64_t ox = truncated(Random::nextDouble() * (2.0 * sx + 1.0)) - sx;
        const int64_t oy = truncated(Random::nextDouble() * (2.0 * sy + 1.0)) - sy;
        p.x0 = p.x1 = wrap(x + ox);
        p.y0 = p.y1 = wrap(y + oy);
        p.direction = 0;
    }
}

void ParticleAnimation::Emitter::update(QPainter& context, int64_t t, bool dropShadow) {
    if (color) context.setPen(*color);
    int64_t acc = 0;
    int32_t current = -1;
    // Finds the step that contains t, with acc as the time at which it begins. With durations 475
    // and 25, t 480 passes the first step and lands in the second with acc 475. The caller passes
    // t of 0 or more, so acc never exceeds t and a chosen step has a positive duration; a
    // zero-length step is skipped, which keeps the modulo below from dividing by zero.
    for (size_t i = 0; i < mutations.size(); ++i) {
        if (t >= acc + mutations[i].duration) {
            acc += mutations[i].duration;
        } else {
            current = static_cast<int32_t>(i);
            break;
        }
    }
    if (current < 0) return;  // past the last step: the particles have disappeared
    const Mutation& m = mutations[static_cast<size_t>(current)];
    const int64_t u = t - acc;
    const double d = m.duration;
    // The share of the step that has passed, from 0 to just under 1: 120 ms into a step of 480 ms
    // gives 0.25.
    const double f = static_cast<double>(u % m.duration) / d;
    const bool newStep = current != mutation;
    if (particles) {
        for (Particle& p : *particles) {
            if (newStep) {
                // The new step starts where the particle was last drawn, so the path has no jump.
                // A step that falls wholly between two frames is never current and adds no
                // movement.
                p.x0 = p.x1;
                p.y0 = p.y1;
                int64_t direction = m.direction;
                // The spread is centred on the direction: with spread 360 a draw of 0 gives -180
                // and a draw of 0.5 gives 0. It is drawn once per step, so the particle flies
                // straight until the next one.
                if (m.spread > 0) direction += truncated(Random::nextDouble() * m.spread) - m.spread / 2;
                p.direction = wrap(direction % 360);
            }
            int32_t px = p.x0;
            int32_t py = p.y0;
            if (m.distance > 0) {
                // Directions are degrees clockwise from straight up. Direction 0 gives angle 90,
                // where the sine is 1 and subtracting dy moves up the screen; direction 90 gives
                // angle 180, where the cosine is -1 and the particle moves right.
                const double angle = (p.direction + 90.0) * std::numbers::pi / 180.0;
                const double dx = std::cos(angle) * m.distance * f;
                const double dy = std::sin(angle) * m.distance * f;
                px = wrap(p.x0 - truncated(dx));
                py = wrap(p.y0 - truncated(dy));
            }
            if (dropShadow) {
                context.setPen(SHADOW);
                context.fillRect(px, py + 1, 1, 1, SHADOW);
                if (color) context.setPen(*color);
            }
            context.fillRect(px, py, 1, 1, context.pen().color());
            p.x1 = px;
            p.y1 = py;
        }
    }
    mutation = current;
}

// ---- ParticleAnimation ----

ParticleAnimation::ParticleAnimation() : Animation(std::string("ParticleAnimation")) {}

ParticleAnimation::ParticleAnimation(const std::string& file) : ParticleAnimation(file, 0, 0) {}

ParticleAnimation::ParticleAnimation(const std::string& file, int32_t x, int32_t y)
    : ParticleAnimation(file, x, y, "ParticleAnimation") {}

ParticleAnimation::ParticleAnimation(const std::string& file, int32_t x, int32_t y, const std::string& name)
    : Animation(name) {
    const std::optional<std::string> text = util::FileManager::readFile(file);
    if (!text) throw std::runtime_error("ParticleAnimation: cannot read " + file);
    const XMLTree tree(*text);
    setData(&tree);
    setLocation(x, y);
}

ParticleAnimation::ParticleAnimation(const XMLTree& tree) : ParticleAnimation(tree, 0, 0) {}

ParticleAnimation::ParticleAnimation(const XMLTree& tree, int32_t x, int32_t y)
    : ParticleAnimation(tree, x, y, "ParticleAnimation") {}

ParticleAnimation::ParticleAnimation(const XMLTree& tree, int32_t x, int32_t y, const std::string& name)
    : Animation(name) {
    setData(&tree);
    setLocation(x, y);
}

void ParticleAnimation::setData(const XMLTree* tree) {
    if (tree == nullptr) {
        setSize(0, 0);
        bgColor.reset();
        emitters.clear();
        duration = startTime = currentTime = stopTime = 0;
        loops = 0;
        return;
    }
    const xml::XMLNodePtr& root = tree->getRoot();
    if (!root) throw std::runtime_error("ParticleAnimation: the definition has no root element");
    // Everything is read before anything is kept, so a bad definition leaves the element as it was; a new
    // definition replaces the old one whole.
    const int32_t width = intAttribute(*root, "width", INT_MIN);
    const int32_t height = intAttribute(*root, "height", INT_MIN);
    std::optional<QColor> background = colorAttribute(*root, "bgcolor");
    // A definition from a file must not be able to ask for gigabytes: its particles are counted first.
    int64_t particleCount = 0;
    for (const auto& child : root->getChildren()) {
        if (child->getAttributeValue("particles") == nullptr) continue;
        // Negative counts add nothing here; the Emitter constructor rejects them. The limit is
        // tested after each addition, before any particle memory is reserved, and the 64-bit sum
        // cannot overflow.
        particleCount += std::max(child->getIntAttribute("particles"), 0);
        if (particleCount > MAX_PARTICLES)
            throw std::runtime_error("ParticleAnimation: too many particles: more than " +
                                     std::to_string(MAX_PARTICLES) + " in one definition");
    }
    std::vector<Emitter> loaded;
    int64_t length = 0;
    for (const auto& child : root->getChildren()) {
        loaded.emplace_back(*child);
        // A pass lasts until the last emitter is done: ends at 500 and 800 ms make it 800 ms long.
        length = std::max(length, loaded.back().end());
    }
    setSize(width, height);
    bgColor = background;
    emitters = std::move(loaded);
    duration = length;
}

void ParticleAnimation::startEmitters() {
    for (Emitter& emitter : emitters) emitter.start();
}

void ParticleAnimation::start(int32_t passes, int32_t delay, const std::optional<std::string>& soundFile) {
    // Without a definition, or with one of no length, there is nothing to run and no event is
    // sent.
    if (duration <= 0) return;
    startTime = 0;
    startEmitters();
    const int64_t now = Clock::currentTimeMillis();
    currentTime = now;
    // At time 1000 with a delay of 200 and a length of 500, the pass runs from 1200 to 1700.
    // Calling start on a running effect begins it anew, without a stop event for the old run.
    stopTime = now + duration + delay;
    startTime = now + delay;
    loops = passes;
    sound = soundFile;
    // A delayed sound stays in the field until update reaches startTime. Clearing it after playing
    // makes it sound once per start, not once per pass.
    if (sound && delay == 0) {
        playSound(*sound);
        sound.reset();
    }
    processAnimationEvent(AnimationEvent(AnimationEvent::ANIMATION_STARTED, this));
    setVisible(true);
}

void ParticleAnimation::stop() {
    if (startTime <= 0) return;
    // Compares the time of the last frame, not the present one, and must be read before the times
    // are cleared. A pass whose last frame reached stopTime counts as ended, an earlier call as
    // stopped.
    const bool ended = currentTime >= stopTime;
    // Cleared before the event goes out, so a listener already sees isRunning as false.
    currentTime = stopTime = startTime = 0;
    processAnimationEvent(
        AnimationEvent(ended ? AnimationEvent::ANIMATION_ENDED : AnimationEvent::ANIMATION_STOPPED, this));
    setVisible(false);
}

void ParticleAnimation::playSound(const std::string& soundFile) {
    // A sound that is already playing goes on and is not started a second time.
    if (!sfx::SoundManager::isManagedSoundPlaying(soundFile)) sfx::SoundManager::playManagedSound(soundFile);
}

void ParticleAnimation::update(QPainter& context, Sequencer* observer) {
    if (startTime <= 0) return;
    // Colourless emitters draw in the context's current colour. A context of the engine whose pen nobody
    // has set yet draws in the canvas's foreground colour (white on the black canvas), as the engine's own
    // text does.
    if (observer && context.pen() == QPen()) context.setPen(CANVAS_FOREGROUND);
    // Kept in the field because stop compares it with stopTime to choose its event.
    currentTime = Clock::currentTimeMillis();
    if (currentTime >= stopTime) {
        // An endless count stays at -1 instead of counting down (and never overflows).
        loops = loops > 0 ? loops - 1 : -1;
        if (loops == 0) {
            stop();
            return;
        }
        // Moves by the length of a pass, not to the present time, so a late frame does not shift
        // later passes: 1200 to 1700 is followed by 1700 to 2200.
        startTime += duration;
        stopTime += duration;
        startEmitters();
        processAnimationEvent(AnimationEvent(AnimationEvent::ANIMATION_LOOPED, this));
    }
    if (sound && currentTime >= startTime) {
        playSound(*sound);
        sound.reset();
    }
    if (bgColor) WidgetKit::fill(context, 0, 0, getWidth(), getHeight(), *bgColor);
    // Negative during the delay, so emitters with a start time of 0 or more wait. Later, an
    // emitter of time 300 gets 50 at an elapsed time of 350.
    const int64_t elapsed = currentTime - startTime;
    for (Emitter& emitter : emitters) {
        if (emitter.getStartTime() <= elapsed)
            emitter.update(context, elapsed - emitter.getStartTime(), dropShadow);
    }
}

// ---- Explosions ----

std::optional<XMLTree> ParticleAnimation::createImageExplosion(const Image* picture) {
    // The values -1 and -1 select the default duration and distance in the full overload.
    return createImageExplosion(picture, -1, -1, 1);
}

std::optional<XMLTree> ParticleAnimation::createImageExplosion(const Image* picture, int32_t duration) {
    return createImageExplosion(picture, duration, -1, 1);
}

std::optional<XMLTree> ParticleAnimation::createImageExplosion(const Image* picture, int32_t duration,
                                                               int32_t distance) {
    return createImageExplosion(picture, duration, distance, 1);
}

std::optional<XMLTree> ParticleAnimation::createImageExplosion(const Image* picture, int32_t duration,
                                                               int32_t distance, int32_t particles) {
    if (picture == nullptr) return std::nullopt;
    const int32_t width = picture->getWidth();
    const int32_t height = picture->getHeight();
    if (duration <= 0) duration = 500;
    // A picture of 40 by 20 gives a distance of 15. The sum is taken in 64 bits so that it cannot
    // overflow.
    if (distance < 0) distance = wrap((static_cast<int64_t>(width) + height) / 4);
    if (particles < 1) particles = 1;
    const std::string count = std::to_string(particles);
    const std::string flight = "    <mutation distance=\"" + std::to_string(distance) + "\" duration=\"" +
                               std::to_string(static_cast<int64_t>(duration) - 25) + "\" spread=\"360\"/>\n";
    // With distance 0 the particles stay where the flight left them. For the default duration of
    // 500 the flight lasts 475 ms, and this step fills the pass up to 500.
    const std::string rest = "    <mutation distance=\"0\" duration=\"25\" spread=\"0\"/>\n";
    std::string text =
        "<anim width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + "\">\n";
    // ARGB32 stores each pixel as one QRgb with colours not multiplied by opacity, which the row
    // cast and the qAlpha test below rely on.
    const QImage pixels = picture->getImage().convertToFormat(QImage::Format_ARGB32);
    for (int32_t py = 0; py < pixels.height(); ++py) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(py));
        for (int32_t px = 0; px < pixels.width(); ++px) {
            const QRgb pixel = row[px];
            if (qAlpha(pixel) <= 63) continue;
            // Each kept pixel becomes an emitter with no scatter, so the particles start out as
            // the picture itself. The total is kept pixels times count, and setData applies its
            // particle limit to it when the definition is loaded.
            text += "  <emitter x=\"" + std::to_string(px) + "\" y=\"" + std::to_string(py) +
                    "\" sx=\"0\" sy=\"0\" particles=\"" + count + "\" time=\"0\" color=\"" +
                    ImageManager::pixelToHexString(pixel) + "\">\n";
            text += flight;
            text += rest;
            text += "  </emitter>\n";
        }
    }
    text += "</anim>\n";
    return XMLTree(text);
}

}  // namespace kavro::gfx::animations

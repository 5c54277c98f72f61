// ParticleAnimation: an element that plays a timed effect of single-pixel particles defined by an XML
// document: a root with the effect's size and background, emitters that each release particles of one
// colour from a point, and per emitter a sequence of timed movement steps (mutations). An effect runs for a
// number of passes (or endlessly) after an optional delay, reports start, stop, loop and end to the
// element's animation listeners, can start a managed sound and can cast a one-pixel drop shadow.
//
// Time is the library clock (util::Clock) and randomness the library source (util::Random), both
// replaceable by tests.
//
// Ownership: the element owns its emitters, their mutations and particles; the definition tree is only
// read. Threads: update (and the stop and events it causes) runs on the frame-loop thread; start and stop
// called by the application run on its thread under the engine's lock. Events are delivered synchronously
// on the thread that raised them. The fields are plain values.
#pragma once

#include <QColor>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/Image.h"
#include "kavro/xml/XMLTree.h"

namespace kavro::gfx::animations {

class ParticleAnimation : public Animation {
  public:
    // No definition: length 0, cannot be started.
    ParticleAnimation();
    // The definition read from a file. Fails with std::runtime_error when the file cannot be read, does not
    // parse or holds an invalid definition.
    explicit ParticleAnimation(const std::string& file);
    ParticleAnimation(const std::string& file, int32_t x, int32_t y);
    ParticleAnimation(const std::string& file, int32_t x, int32_t y, const std::string& name);
    // The definition of a tree; fails as above when it has no root or is invalid.
    explicit ParticleAnimation(const xml::XMLTree& tree);
    ParticleAnimation(const xml::XMLTree& tree, int32_t x, int32_t y);
    ParticleAnimation(const xml::XMLTree& tree, int32_t x, int32_t y, const std::string& name);

    void update(QPainter& context, Sequencer* observer) override;
    int64_t getLength() const { return duration; }
    int32_t getLoops() const { return loops; }
    bool isRunning() const { return startTime > 0; }
    bool isDropShadow() const { return dropShadow; }
    // Loads a definition; null clears the element (size 0 x 0, nothing to run). Fails with
    // std::runtime_error, leaving the element unchanged, for a tree without root or an invalid definition.
    void setData(const xml::XMLTree* tree);
    void setDropShadow(bool flag) { dropShadow = flag; }
    void start() { start(1, 0, std::nullopt); }
    void start(int32_t passes) { start(passes, 0, std::nullopt); }
    void start(int32_t passes, int32_t delay) { start(passes, delay, std::nullopt); }
    // Passes of 0 or less run endlessly; delay in ms; sound: the file name of a managed sound.
    void start(int32_t passes, int32_t delay, const std::optional<std::string>& soundFile);
    void stop();
    void handleKeyEvent(KeyEvent&) override {}
    void handleMouseEvent(MouseEvent&) override {}
    void handleFocusEvent(FocusEvent&) override {}

    // An explosion of the picture: every pixel of opacity above 63 becomes an emitter of its own colour whose
    // particles fly in random directions over the distance for duration - 25 ms and rest for 25 ms. A
    // duration of 0 or less means 500, a negative distance (width + height) / 4, particles below 1 one.
    // None for no picture.
    static std::optional<xml::XMLTree> createImageExplosion(const Image* picture);
    static std::optional<xml::XMLTree> createImageExplosion(const Image* picture, int32_t duration);
    static std::optional<xml::XMLTree> createImageExplosion(const Image* picture, int32_t duration,
                                                            int32_t distance);
    static std::optional<xml::XMLTree> createImageExplosion(const Image* picture, int32_t duration,
                                                            int32_t distance, int32_t particles);

    // The colour of the drop shadow: black at opacity 159.
    static inline const QColor SHADOW{0, 0, 0, 159};
    // The foreground colour of the engine's canvas.
    static inline const QColor CANVAS_FOREGROUND{255, 255, 255};

  protected:
    // Plays the managed sound unless it is already playing (a seam for tests).
    virtual void playSound(const std::string& soundFile);

  private:
    struct Mutation {
        int32_t distance = 0;
        int32_t direction = 0;
        int32_t duration = 0;
        int32_t spread = 0;
    };
    // The most particles one definition may hold (about 320 MiB of them).
    static constexpr int64_t MAX_PARTICLES = int64_t{1} << 24;
    struct Particle {
        int32_t x0 = 0;
        int32_t y0 = 0;
        int32_t x1 = 0;
        int32_t y1 = 0;
        int32_t direction = 0;
    };
    class Emitter {
      public:
        explicit Emitter(const xml::XMLNode& element);
        void start();
        void update(QPainter& context, int64_t t, bool dropShadow);
        // "time" plus the sum of the mutations' durations.
        int64_t end() const { return static_cast<int64_t>(startTime) + duration; }
        int32_t getStartTime() const { return startTime; }

      private:
        std::optional<std::vector<Particle>> particles;
        std::vector<Mutation> mutations;
        std::optional<QColor> color;
        int32_t x = 0;
        int32_t y = 0;
        int32_t sx = 0;
        int32_t sy = 0;
        int64_t duration = 0;
        int32_t startTime = 0;
        int32_t mutation = -1;  // index of the step current at the last frame, -1 none
    };

    void startEmitters();

    std::optional<QColor> bgColor;
    std::vector<Emitter> emitters;
    bool dropShadow = false;
    std::optional<std::string> sound;
    int64_t duration = 0;
    int64_t startTime = 0;
    int64_t currentTime = 0;
    int64_t stopTime = 0;
    int32_t loops = 0;
};

}  // namespace kavro::gfx::animations

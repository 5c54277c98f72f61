// Helpers of the graphics engine tests: a recording element, a frozen clock and a captured diagnostic stream.
#pragma once

#include <gtest/gtest.h>

#include <QPainter>
#include <QTransform>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "FrozenClock.h"
#include "kavro/gfx/Animation.h"
#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/util/Debugger.h"

namespace enginetest {

using kavro::gfx::Animation;
using kavro::gfx::FocusEvent;
using kavro::gfx::KeyEvent;
using kavro::gfx::MouseEvent;

using testclock::fakeNow;
using testclock::FrozenClock;

// Sends diagnostic lines of the level and above to a temporary file for the lifetime of the object.
struct CapturedDiagnostics {
    explicit CapturedDiagnostics(int32_t level) {
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // writable array.
        char pattern[] = "/tmp/kavro-engine-XXXXXX";
        dir = mkdtemp(pattern);
        path = dir + "/diagnostics.txt";
        // Read before the new level is set, since the destructor puts this value back.
        previousLevel = kavro::util::Debugger::getDebugLevel();
        kavro::util::Debugger::setDebugLevel(level);
        kavro::util::Debugger::setOutputStream(path);
    }
    // The stream is taken off the file before the directory is deleted. It is reset to no path
    // rather than to the previous one, so captures must not be nested: the inner one would end the
    // outer one's capture as well.
    ~CapturedDiagnostics() {
        kavro::util::Debugger::setOutputStream(std::nullopt);
        kavro::util::Debugger::setDebugLevel(previousLevel);
        std::filesystem::remove_all(dir);
    }
    std::string text() const {
        // The stream is buffered, so without the flush the latest lines could be absent from the
        // file.
        std::fflush(kavro::util::Debugger::getOutputStream());
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    int count(const std::string& needle) const {
        const std::string all = text();
        int n = 0;
        // The search resumes one character after each hit, so overlapping hits count: "aa" occurs
        // twice in "aaa".
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }
    std::string dir;
    std::string path;
    int32_t previousLevel;
};

// An element that records what reaches it in a shared log: "A:update", "A:501@3,4", "A:1004", "A:401".
class Probe : public Animation {
  public:
    // The log is borrowed and must outlive every call that records. With a null log the probe
    // still counts updates and keeps the last values it saw.
    explicit Probe(std::string name, std::vector<std::string>* log = nullptr) : Animation(name), log(log) {}

    void update(QPainter& context, kavro::gfx::Sequencer*) override {
        ++updates;
        // The painter's state is copied before onUpdate runs, so a hook may change the painter
        // without altering what the test reads here.
        transform = context.worldTransform();
        opacity = context.opacity();
        composition = context.compositionMode();
        record(":update");
        if (onUpdate) onUpdate(context);
    }
    // The base handler is not called, so a key does only what onKey does. The log shows the event
    // id; the key code goes to keys.
    void handleKeyEvent(KeyEvent& event) override {
        keys.push_back(event.getKeyCode());
        record(":" + std::to_string(event.getID()));
        if (onKey) onKey(event);
    }
    void handleMouseEvent(MouseEvent& event) override {
        lastMouseModifiers = event.getModifiers();
        lastButton = event.getButton();
        // The coordinates are logged as the event carries them on arrival, so a test sees whether
        // they were translated to the element.
        record(":" + std::to_string(event.getID()) + "@" + std::to_string(event.getX()) + "," +
               std::to_string(event.getY()));
        if (onMouse) onMouse(event);
    }
    void handleFocusEvent(FocusEvent& event) override { record(":" + std::to_string(event.getID())); }
    // Recorded before the base class acts, so entries caused by the change itself come later. The
    // using declaration below keeps the base overloads callable, which this override would
    // otherwise hide.
    void setEnabled(bool flag) override {
        if (recordFlags) record(std::string(":setEnabled=") + (flag ? "1" : "0"));
        Animation::setEnabled(flag);
    }
    using Animation::setEnabled;
    void setVisible(bool flag) override {
        if (recordFlags) record(std::string(":setVisible=") + (flag ? "1" : "0"));
        Animation::setVisible(flag);
    }
    using Animation::setVisible;

    void record(const std::string& what) {
        // An element without a name is logged as "null".
        if (log) log->push_back(getName().value_or("null") + what);
    }

    std::vector<std::string>* log;
    // Off by default, so that showing or enabling elements during set-up adds no entries.
    bool recordFlags = false;  // log the single-flag setters too
    int updates = 0;
    QTransform transform;
    // Like the -1 values below, a start value no real call leaves behind: a painter's opacity lies
    // between 0 and 1.
    double opacity = -1;
    QPainter::CompositionMode composition = QPainter::CompositionMode_Clear;
    std::vector<int32_t> keys;
    int32_t lastMouseModifiers = -1;
    int32_t lastButton = -1;
    // The hooks run last in their handlers, after the event has been recorded, and may be empty.
    std::function<void(QPainter&)> onUpdate;
    std::function<void(KeyEvent&)> onKey;
    std::function<void(MouseEvent&)> onMouse;
};

inline std::shared_ptr<Probe> probe(const std::string& name, std::vector<std::string>* log = nullptr) {
    return std::make_shared<Probe>(name, log);
}

// A visible probe with the given bounds.
inline std::shared_ptr<Probe> shownProbe(const std::string& name, std::vector<std::string>* log, int32_t x,
                                         int32_t y, int32_t w, int32_t h) {
    auto e = probe(name, log);
    e->setBounds(x, y, w, h);
    e->setVisible(true);
    return e;
}

// Names of the children in ring order, after checking the ring's links both ways.
inline std::string ringOf(Animation& parent) {
    std::string names;
    Animation* first = parent.firstChild();
    // A parent without children gives an empty string and skips the checks below.
    if (!first) return names;
    Animation* e = first;
    // Counts the visited children and also bounds the walk: a ring that does not lead back to the
    // first child would otherwise loop forever. More than 1000 children are reported as a ring
    // that does not close.
    int guard = 0;
    do {
        EXPECT_EQ(e->nextSibling()->prevSibling(), e) << "broken prev link";
        EXPECT_EQ(e->getParent().get(), &parent) << "wrong parent";
        if (!names.empty()) names += ",";
        names += e->getName().value_or("null");
        e = e->nextSibling();
        if (++guard > 1000) {
            ADD_FAILURE() << "ring does not close";
            break;
        }
    } while (e != first);
    // Catches children that are counted but not linked, and the reverse.
    EXPECT_EQ(guard, parent.countChildren());
    return names;
}

inline std::string joined(const std::vector<std::string>& log) {
    std::string all;
    for (const auto& line : log) {
        // The separator goes only between entries, so an empty log gives an empty string and one
        // entry stands alone.
        if (!all.empty()) all += " ";
        all += line;
    }
    return all;
}

}  // namespace enginetest

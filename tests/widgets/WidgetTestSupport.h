// Helpers of the widget tests: temporary pictures cut into solid-coloured cells, a recording action
// listener, spies on the four default widget sounds, captured diagnostics, an engine with a root element and
// rendering into an image.
#pragma once

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kavro/gfx/Animation.h"
#include "kavro/gfx/FocusEvent.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/gfx/KeyEvent.h"
#include "kavro/gfx/MouseEvent.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/animations/ActionListener.h"
#include "kavro/gfx/animations/LabelAnimation.h"
#include "kavro/gfx/animations/WidgetKit.h"
#include "kavro/sfx/BufferedSound.h"
#include "kavro/sfx/SoundManager.h"
#include "kavro/util/Debugger.h"

namespace widgettest {

using kavro::gfx::Animation;
using kavro::gfx::FocusEvent;
using kavro::gfx::InputEvent;
using kavro::gfx::KeyEvent;
using kavro::gfx::MouseEvent;
using kavro::gfx::Sequencer;
using kavro::gfx::animations::ActionEvent;
using kavro::gfx::animations::ActionListener;

// A fresh directory removed at the end of the test, its pictures dropped from the image cache.
class TempDir {
  public:
    TempDir() {
        std::random_device rd;
        dir = std::filesystem::temp_directory_path() /
              ("kavro-widgets-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
    }
    ~TempDir() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
            kavro::gfx::ImageManager::unloadManagedImage(entry.path().string());
        std::filesystem::remove_all(dir, ec);
    }
    std::string file(const std::string& name) const { return (dir / name).string(); }

  private:
    std::filesystem::path dir;
};

// The colour of cell (col, row) of a test picture: every cell differs.
inline QColor cellColor(int col, int row) {
    return QColor(10 + col * 40, 30 + row * 50, 200 - col * 20 - row * 10);
}

// A PNG of cols x rows cells of cellW x cellH pixels, each filled with cellColor.
inline std::string writeStrip(const TempDir& dir, const std::string& name, int cols, int rows, int cellW,
                              int cellH) {
    QImage image(cols * cellW, rows * cellH, QImage::Format_ARGB32);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            for (int y = 0; y < cellH; ++y) {
                for (int x = 0; x < cellW; ++x)
                    image.setPixelColor(c * cellW + x, r * cellH + y, cellColor(c, r));
            }
        }
    }
    std::string path = dir.file(name);
    EXPECT_TRUE(image.save(QString::fromStdString(path), "PNG"));
    return path;
}

// Records every action event it receives.
struct Recorder : ActionListener {
    void actionPerformed(const ActionEvent& event) override {
        commands.push_back(event.getActionCommand());
        ids.push_back(event.getID());
        sources.push_back(event.getSource());
    }
    std::vector<std::optional<std::string>> commands;
    std::vector<int32_t> ids;
    std::vector<Animation*> sources;
};

// Fills the four default sound slots with short sounds and records which ones the widgets play, in order:
// "click", "check", "typed", "tab".
class SoundSpy {
  public:
    SoundSpy() {
        writeSilence(dir.file("s.wav"));
        click = std::make_shared<kavro::sfx::BufferedSound>(dir.file("s.wav"));
        check = std::make_shared<kavro::sfx::BufferedSound>(dir.file("s.wav"));
        typed = std::make_shared<kavro::sfx::BufferedSound>(dir.file("s.wav"));
        tab = std::make_shared<kavro::sfx::BufferedSound>(dir.file("s.wav"));
        using kavro::sfx::SoundManager;
        SoundManager::DEFAULT_CLICK_SOUND = click;
        SoundManager::DEFAULT_CHECK_SOUND = check;
        SoundManager::DEFAULT_TYPED_SOUND = typed;
        SoundManager::DEFAULT_TAB_SOUND = tab;
        current() = this;
        kavro::gfx::animations::WidgetKit::setSoundObserver(&observe);
    }
    ~SoundSpy() {
        kavro::gfx::animations::WidgetKit::setSoundObserver(nullptr);
        current() = nullptr;
        using kavro::sfx::SoundManager;
        SoundManager::DEFAULT_CLICK_SOUND.store(nullptr);
        SoundManager::DEFAULT_CHECK_SOUND.store(nullptr);
        SoundManager::DEFAULT_TYPED_SOUND.store(nullptr);
        SoundManager::DEFAULT_TAB_SOUND.store(nullptr);
    }
    // The sounds played since the last call, joined by ",".
    std::string take() {
        std::string all;
        for (const std::string& s : played) all += (all.empty() ? "" : ",") + s;
        played.clear();
        return all;
    }

    std::vector<std::string> played;

  private:
    static SoundSpy*& current() {
        static SoundSpy* spy = nullptr;
        return spy;
    }
    static void observe(const kavro::sfx::BufferedSound* sound) {
        SoundSpy* spy = current();
        if (!spy) return;
        if (sound == spy->click.get()) spy->played.push_back("click");
        if (sound == spy->check.get()) spy->played.push_back("check");
        if (sound == spy->typed.get()) spy->played.push_back("typed");
        if (sound == spy->tab.get()) spy->played.push_back("tab");
    }
    // 100 frames of 16-bit mono silence at 8 kHz.
    static void writeSilence(const std::string& path) {
        const uint32_t frames = 100;
        const uint32_t dataBytes = frames * 2;
        std::ofstream out(path, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + dataBytes);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(8000);
        u32(16000);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(dataBytes);
        std::vector<char> zeros(dataBytes, 0);
        out.write(zeros.data(), dataBytes);
    }

    TempDir dir;
    std::shared_ptr<kavro::sfx::BufferedSound> click, check, typed, tab;
};

// Sends diagnostic lines of the level and above to a temporary file for the lifetime of the object.
class CapturedDiagnostics {
  public:
    explicit CapturedDiagnostics(int32_t level) : previous(kavro::util::Debugger::getDebugLevel()) {
        kavro::util::Debugger::setDebugLevel(level);
        kavro::util::Debugger::setOutputStream(dir.file("log.txt"));
    }
    ~CapturedDiagnostics() {
        kavro::util::Debugger::setOutputStream(std::nullopt);
        kavro::util::Debugger::setDebugLevel(previous);
    }
    std::string text() const {
        std::fflush(kavro::util::Debugger::getOutputStream());
        std::ifstream in(dir.file("log.txt"));
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    int count(const std::string& needle) const {
        const std::string all = text();
        int n = 0;
        for (size_t at = all.find(needle); at != std::string::npos; at = all.find(needle, at + 1)) ++n;
        return n;
    }

  private:
    TempDir dir;
    int32_t previous;
};

// An engine of 400 x 200 with a passive root element, driven through its dispatch entry points.
class Engine {
  public:
    Engine() : root(std::make_shared<kavro::gfx::animations::LabelAnimation>(0, 0, 400, 200, "root")) {
        root->setVisible(true);
        engine.setRoot(root);
    }
    // Adds a widget at its position, enabled and visible.
    void add(const std::shared_ptr<Animation>& widget) {
        widget->setEnabled(true);
        widget->setVisible(true);
        root->addChild(widget);
    }
    void key(int32_t code, char16_t ch = KeyEvent::CHAR_UNDEFINED, int32_t modifiers = 0,
             int32_t id = KeyEvent::KEY_PRESSED) {
        KeyEvent event(id, &engine, 0, modifiers, code, ch);
        if (id == KeyEvent::KEY_PRESSED) engine.keyPressed(event);
        if (id == KeyEvent::KEY_RELEASED) engine.keyReleased(event);
        if (id == KeyEvent::KEY_TYPED) engine.keyTyped(event);
    }
    void press(int x, int y, int32_t button = MouseEvent::BUTTON1, int32_t modifiers = 0) {
        MouseEvent event(MouseEvent::MOUSE_PRESSED, &engine, 0, modifiers, x, y, 1, false, button);
        engine.mousePressed(event);
    }
    void release(int x, int y, int32_t button = MouseEvent::BUTTON1) {
        MouseEvent event(MouseEvent::MOUSE_RELEASED, &engine, 0, 0, x, y, 1, false, button);
        engine.mouseReleased(event);
    }
    void moveTo(int x, int y) {
        MouseEvent event(MouseEvent::MOUSE_MOVED, &engine, 0, 0, x, y, 0, false, MouseEvent::NOBUTTON);
        engine.mouseMoved(event);
    }
    void drag(int x, int y) {
        MouseEvent event(MouseEvent::MOUSE_DRAGGED, &engine, 0, 0, x, y, 0, false, MouseEvent::NOBUTTON);
        engine.mouseDragged(event);
    }
    void wheel(int x, int y, int32_t notches, int32_t modifiers = 0) {
        MouseEvent event(MouseEvent::MOUSE_WHEEL, &engine, 0, modifiers, x, y, 0, false, MouseEvent::NOBUTTON,
                         notches);
        engine.mouseWheelMoved(event);
    }

    Sequencer engine{400, 200};
    std::shared_ptr<kavro::gfx::animations::LabelAnimation> root;
};

// Events handed straight to a widget's handlers.
inline KeyEvent keyEvent(int32_t code, char16_t ch = KeyEvent::CHAR_UNDEFINED, int32_t modifiers = 0,
                         int32_t id = KeyEvent::KEY_PRESSED) {
    return KeyEvent(id, nullptr, 0, modifiers, code, ch);
}
inline MouseEvent mouseEvent(int32_t id, int x, int y, int32_t button = MouseEvent::BUTTON1,
                             int32_t modifiers = 0, int32_t wheel = 0) {
    return MouseEvent(id, nullptr, 0, modifiers, x, y, 1, false, button, wheel);
}

// The element drawn by update into a transparent image of the size.
inline QImage render(Animation& element, int width, int height, Sequencer* observer = nullptr) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    element.update(painter, observer);
    painter.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

inline bool sameColor(const QImage& image, int x, int y, const QColor& color) {
    return image.pixelColor(x, y) == color;
}

// Whether any pixel of the rectangle is not fully transparent.
inline bool anyInk(const QImage& image, int x, int y, int w, int h) {
    for (int j = y; j < y + h; ++j) {
        for (int i = x; i < x + w; ++i) {
            if (i >= 0 && j >= 0 && i < image.width() && j < image.height() &&
                image.pixelColor(i, j).alpha() > 0)
                return true;
        }
    }
    return false;
}

}  // namespace widgettest

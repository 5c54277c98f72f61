// Helpers of the sprite, window and particle tests: a temporary base path for picture files with captured
// diagnostics, a frozen library clock, a scripted random source and rendering of one element into a
// picture.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FrozenClock.h"
#include "kavro/gfx/Animation.h"
#include "kavro/gfx/ImageManager.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/Random.h"

namespace spritetest {

// A temporary folder as the library's base path, diagnostics at FLOOD into a file of its own.
class PictureDir {
  public:
    PictureDir() {
        EXPECT_TRUE(dir.isValid());
        base = dir.path().toStdString() + "/";
        kavro::util::Debugger::setBasePath(base);
        kavro::util::Debugger::setPacked(false);
        logFile = base + "diagnostics.txt";
        kavro::util::Debugger::setOutputStream(logFile);
        kavro::util::Debugger::setDebugLevel(kavro::util::Debugger::FLOOD);
    }
    ~PictureDir() {
        // The pictures go with the folder, also from the image cache.
        for (const auto& name : written) kavro::gfx::ImageManager::unloadManagedImage(name);
        kavro::util::Debugger::setOutputStream(std::nullopt);
        kavro::util::Debugger::setDebugLevel(kavro::util::Debugger::SILENT);
        kavro::util::Debugger::setBasePath(std::nullopt);
    }
    PictureDir(const PictureDir&) = delete;
    PictureDir& operator=(const PictureDir&) = delete;

    // Saves the picture as a PNG file of that name below the base path.
    void write(const std::string& name, const QImage& picture) const {
        written.push_back(name);
        ASSERT_TRUE(picture.save(QString::fromStdString(base + name), "PNG"));
    }
    void writeText(const std::string& name, const std::string& text) const {
        std::ofstream out(base + name, std::ios::binary);
        out << text;
    }
    void remove(const std::string& name) const { std::remove((base + name).c_str()); }
    // The diagnostic lines written so far.
    std::string log() const {
        std::fflush(kavro::util::Debugger::getOutputStream());
        std::ifstream in(logFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    QTemporaryDir dir;
    std::string base;
    std::string logFile;
    mutable std::vector<std::string> written;
};

// Every pixel its own opaque colour: red x, green y, blue 77 (pictures up to 256 pixels on a side).
inline QImage gradient(int width, int height) {
    QImage picture(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) picture.setPixel(x, y, qRgba(x % 256, y % 256, 77, 255));
    }
    return picture;
}

// Draws the element once, at (0, 0) of a fully transparent picture of the size.
inline QImage render(kavro::gfx::Animation& element, int width, int height) {
    QImage canvas(width, height, QImage::Format_ARGB32);
    canvas.fill(Qt::transparent);
    QPainter context(&canvas);
    element.update(context, nullptr);
    context.end();
    return canvas;
}

using testclock::fakeNow;
using testclock::FrozenClock;

inline std::vector<double> randomScript;
inline size_t randomNext = 0;

// The library's random source reads the script in a cycle (0.5 while it is empty).
struct ScriptedRandom {
    explicit ScriptedRandom(std::vector<double> values = {}) {
        set(std::move(values));
        kavro::util::Random::setSource([] {
            if (randomScript.empty()) return 0.5;
            return randomScript[randomNext++ % randomScript.size()];
        });
    }
    ~ScriptedRandom() { kavro::util::Random::reset(); }
    void set(std::vector<double> values) {
        randomScript = std::move(values);
        randomNext = 0;
    }
};

}  // namespace spritetest

/*
 * Keeps one atomic counter per kind of drawing operation and turns them into a text file on
 * request. Counting takes no lock and happens whether or not isOn() holds; only write() looks at
 * the trace settings. Counters are read one by one, so a text built while other threads count need
 * not show a single moment.
 */
#include "kavro/util/RenderTrace.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "kavro/util/Debugger.h"

namespace kavro::util {

namespace {

// Indexed by Kind, so the order must match the enum. A kind added without a name would leave a
// null pointer here, which toText() would append.
constexpr std::array<const char*, RenderTrace::KINDS> NAMES = {"drawImage", "fillRect",    "drawRect",
                                                               "drawLine",  "drawEllipse", "drawPolygon",
                                                               "drawPath",  "drawText",    "writePixel"};

std::array<std::atomic<int64_t>, RenderTrace::KINDS> counts{};

std::mutex writeMutex;

}  // namespace

const char* RenderTrace::getName(Kind kind) {
    return kind >= 0 && kind < KINDS ? NAMES[kind] : "unknown";
}

bool RenderTrace::isOn() {
    return Debugger::isTracing();
}

void RenderTrace::count(Kind kind, int64_t n) {
    if (kind >= 0 && kind < KINDS) counts[kind].fetch_add(n, std::memory_order_relaxed);
}

int64_t RenderTrace::getCount(Kind kind) {
    return kind >= 0 && kind < KINDS ? counts[kind].load(std::memory_order_relaxed) : 0;
}

std::string RenderTrace::toText() {
    std::string text;
    for (int kind = 0; kind < KINDS; ++kind) {
        text += NAMES[kind];
        text += ' ';
        text += std::to_string(counts[kind].load(std::memory_order_relaxed));
        text += '\n';
    }
    return text;
}

void RenderTrace::write() {
    const Debugger::RenderSettings settings = Debugger::getRenderSettings();
    if (!settings.trace || settings.traceFile.empty()) return;
    // Taken before the text is built: writers share one partial file, and a later writer must not
    // be overtaken by older counts.
    std::lock_guard<std::mutex> guard(writeMutex);
    // Written beside the file and renamed over it, so a reader never sees half a trace.
    const std::string text = toText();
    const std::string partial = settings.traceFile + ".part";
    std::FILE* file = std::fopen(partial.c_str(), "we");
    bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Closing flushes buffered data, so a full disk may show up only here.
    if (file != nullptr && std::fclose(file) != 0) written = false;
    if (written && std::rename(partial.c_str(), settings.traceFile.c_str()) == 0) return;
    // Saved first because std::remove may change errno.
    const int error = errno;
    if (file != nullptr) std::remove(partial.c_str());
    Debugger::println("RenderTrace.write: Can't write " + settings.traceFile + ": " + std::strerror(error),
                      Debugger::DEBUG);
}

void RenderTrace::reset() {
    for (auto& count : counts) count.store(0, std::memory_order_relaxed);
}

}  // namespace kavro::util

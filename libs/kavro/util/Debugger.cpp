/*
 * Filters diagnostic text by level and writes it to standard output or a chosen file, and holds
 * the process-wide settings beside it. The printing methods first test the atomic level without a
 * lock, so a hidden message costs little, then pass the text to write, which takes stateMutex. The
 * same mutex guards the base path, stream and rendering settings. It is not recursive, so code
 * holding it must not print or call another method that locks it.
 */
#include "kavro/util/Debugger.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <typeinfo>

namespace kavro::util {

namespace {

std::atomic<int32_t> debugLevel{Debugger::SILENT};
std::atomic<bool> packed{false};

// Base path and output stream change rarely; one mutex guards both and serialises writes, so each line is
// written whole by one call.
std::mutex stateMutex;
std::optional<std::string> basePath;
FILE* out = nullptr;  // nullptr means standard output
Debugger::RenderSettings renderSettings;
// renderSettings.trace, kept beside it for readers that must not take the lock (every painter built).
std::atomic<bool> tracing{false};

// With the current level at DEBUG (2), FLOOD (1) is dropped while DEBUG and ERROR (3) pass; SILENT
// (0) hides them all.
bool shown(int32_t current, int32_t level) {
    return current > 0 && current <= level;
}

// A C string as written: a null pointer reads "null".
std::string_view orNull(const char* text) {
    return text != nullptr ? std::string_view(text) : std::string_view("null");
}

// The lock spans choosing the stream, writing and flushing, so closeOutputStream cannot close the
// file in between. The newline joins a copy of the text first, which keeps the line in one fwrite.
void write(std::string_view text, bool newline) {
    std::lock_guard<std::mutex> guard(stateMutex);
    FILE* stream = out != nullptr ? out : stdout;
    std::string line(text);
    if (newline) line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// The demangler allocates its result with malloc, hence std::free as the deleter. A name it cannot
// decode is returned unchanged.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> result(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                  std::free);
    return status == 0 && result ? std::string(result.get()) : std::string(name);
}

// A frame as backtrace_symbols gives it, "module(name+offset) [address]", with the name demangled.
std::string demangleFrame(std::string_view frame) {
    const size_t open = frame.find('(');
    const size_t plus = open == std::string_view::npos ? open : frame.find('+', open);
    // A frame without a symbol name, such as "app(+0x1a)", stays as it is. For
    // "app(_Z3foov+0x1a)", open is 3 and plus is 11, so the 7 characters between them become
    // "foo()".
    if (plus == std::string_view::npos || plus == open + 1) return std::string(frame);
    const std::string name(frame.substr(open + 1, plus - open - 1));
    std::string text(frame.substr(0, open + 1));
    text += demangle(name.c_str());
    text += frame.substr(plus);
    return text;
}

// Never inlined, so that frame 0 is this function and frame 1 printStackTrace.
[[gnu::noinline]] std::string renderTrace(const std::exception& failure) {
    std::string text = demangle(typeid(failure).name());
    text += ": ";
    text += failure.what();
    text += '\n';
    void* frames[64];
    const int n = backtrace(frames, 64);
    // The pointer array and its strings are one malloc block, so a single free releases both. When
    // it is null, the text still carries the failure's kind and message.
    std::unique_ptr<char*, void (*)(void*)> symbols(backtrace_symbols(frames, n), std::free);
    if (symbols) {
        // Starts at 2 to leave out the two reporting functions themselves, so at most 62 of the 64
        // captured frames are printed.
        for (int i = 2; i < n; ++i) {
            text += "\tat ";
            text += demangleFrame(symbols.get()[i]);
            text += '\n';
        }
    }
    return text;
}

}  // namespace

bool Debugger::isShown(int32_t level) {
    return shown(debugLevel.load(std::memory_order_relaxed), level);
}

void Debugger::println(std::string_view text, int32_t level) {
    if (isShown(level)) write(text, true);
}

void Debugger::println(const char* text, int32_t level) {
    if (isShown(level)) write(orNull(text), true);
}

void Debugger::print(const char* text, int32_t level) {
    if (isShown(level)) write(orNull(text), false);
}

void Debugger::println(const char* text) {
    println(orNull(text));
}

void Debugger::print(const char* text) {
    print(orNull(text));
}

void Debugger::println(const std::optional<std::string>& text, int32_t level) {
    if (isShown(level)) write(text ? std::string_view(*text) : std::string_view("null"), true);
}

void Debugger::print(std::string_view text, int32_t level) {
    if (isShown(level)) write(text, false);
}

void Debugger::println(std::string_view text) {
    // ERROR is the highest level, so these forms are silent at FLOOD and DEBUG, where levelled
    // messages are more plentiful.
    if (debugLevel.load(std::memory_order_relaxed) >= ERROR) write(text, true);
}

void Debugger::print(std::string_view text) {
    if (debugLevel.load(std::memory_order_relaxed) >= ERROR) write(text, false);
}

void Debugger::printStackTrace(const std::exception& failure, int32_t level) {
    if (!isShown(level)) return;
    try {
        print(renderTrace(failure), level);
    } catch (...) {
        // A failure while rendering drops the trace.
    }
}

void Debugger::printStackTrace(const std::exception& failure) {
    if (debugLevel.load(std::memory_order_relaxed) < ERROR) return;
    try {
        println(renderTrace(failure));
    } catch (...) {
    }
}

int32_t Debugger::getDebugLevel() {
    return debugLevel.load(std::memory_order_relaxed);
}

void Debugger::setDebugLevel(int32_t level) {
    if (level >= FIRST && level <= LAST) debugLevel.store(level, std::memory_order_relaxed);
}

bool Debugger::isPacked() {
    return packed.load(std::memory_order_relaxed);
}

void Debugger::setPacked(bool value) {
    packed.store(value, std::memory_order_relaxed);
}

std::string Debugger::getBasePath() {
    std::lock_guard<std::mutex> guard(stateMutex);
    return basePath.value_or("");
}

void Debugger::setBasePath(const std::optional<std::string>& path) {
    std::lock_guard<std::mutex> guard(stateMutex);
    // The slash is added here because getFullPath joins without a separator: "data" is stored as
    // "data/", and "x.txt" then gives "data/x.txt".
    if (!path || path->empty() || path->back() == '/') {
        basePath = path;
    } else {
        basePath = *path + "/";
    }
}

std::string Debugger::getFullPath(std::string_view name) {
    std::string full = getBasePath();
    full += name;
    return full;
}

void Debugger::setOutputStream(const std::optional<std::string>& fileName) {
    // Closing comes first and takes the lock by itself, so it must run before the guard below. An
    // absent name or a failed open then leaves standard output in use.
    closeOutputStream();
    if (!fileName) return;
    // "e": the file is not inherited by child processes (the shell runner's, say).
    FILE* file = std::fopen(fileName->c_str(), "we");
    if (file == nullptr) return;
    std::lock_guard<std::mutex> guard(stateMutex);
    out = file;
}

void Debugger::closeOutputStream() {
    std::lock_guard<std::mutex> guard(stateMutex);
    // Only a file opened by setOutputStream is closed; standard output is represented by null and
    // stays open.
    if (out != nullptr) std::fclose(out);
    out = nullptr;
}

std::FILE* Debugger::getOutputStream() {
    std::lock_guard<std::mutex> guard(stateMutex);
    return out != nullptr ? out : stdout;
}

void Debugger::checkArguments(const std::vector<std::string>* arguments) {
    if (arguments == nullptr) return;
    std::lock_guard<std::mutex> guard(stateMutex);
    // Arguments apply in order on top of the present settings, so the later of "-opengl" and
    // "-xrender" wins, and tracing already on stays on.
    for (const std::string& argument : *arguments) {
        if (argument == "-trace") {
            renderSettings.trace = true;
            renderSettings.traceFile = "trace.txt";
        } else if (argument == "-opengl") {
            renderSettings.opengl = true;
            renderSettings.xrender = false;
        } else if (argument == "-xrender") {
            renderSettings.opengl = false;
            renderSettings.xrender = true;
        }
    }
    tracing.store(renderSettings.trace, std::memory_order_relaxed);
}

Debugger::RenderSettings Debugger::getRenderSettings() {
    std::lock_guard<std::mutex> guard(stateMutex);
    return renderSettings;
}

void Debugger::setRenderSettings(const RenderSettings& settings) {
    std::lock_guard<std::mutex> guard(stateMutex);
    renderSettings = settings;
    // Stored while the lock is still held, so that concurrent setters cannot leave the flag
    // different from renderSettings.trace.
    tracing.store(renderSettings.trace, std::memory_order_relaxed);
}

bool Debugger::isTracing() {
    return tracing.load(std::memory_order_relaxed);
}

}  // namespace kavro::util

// Debugger: process-wide diagnostics.
//
// One current diagnostic level, one output stream for diagnostic lines, the base path that every relative
// file name of the library is resolved against, and the packed flag that lets missing files be read from the
// resources packed with the program. All state is static. Any thread may write lines; a line is written by
// one call on the stream, so lines from different threads never interleave. Level, packed flag and base path
// are set at start-up and read by every thread afterwards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::util {

class Debugger {
  public:
    static constexpr int32_t SILENT = 0;
    static constexpr int32_t FLOOD = 1;
    static constexpr int32_t DEBUG = 2;
    static constexpr int32_t ERROR = 3;
    static constexpr int32_t FIRST = 0;
    static constexpr int32_t LAST = 3;

    // Writes the text and a line end when a message of this level is shown (current level above 0 and not
    // above the message level).
    static void println(std::string_view text, int32_t level);
    // A null pointer is an absent text, written as "null" (so in every const char* form below).
    static void println(const char* text, int32_t level);
    static void println(const std::string& text, int32_t level) { println(std::string_view(text), level); }
    // An absent text is written as "null".
    static void println(const std::optional<std::string>& text, int32_t level);
    // Writes an object's text form.
    template <class T>
    requires requires(const T& t) { t.toString(); }
    static void println(const T& object, int32_t level) {
        if (isShown(level)) println(std::string_view(object.toString()), level);
    }

    static void print(std::string_view text, int32_t level);
    static void print(const char* text, int32_t level);

    // Level-less forms: written only while the current level is ERROR.
    static void println(std::string_view text);
    static void println(const char* text);
    static void print(std::string_view text);
    static void print(const char* text);

    // Writes the failure's kind and message, then the call stack of the report (one frame per line, the
    // names demangled where the program's symbols give them).
    static void printStackTrace(const std::exception& failure, int32_t level);
    static void printStackTrace(const std::exception& failure);

    // Whether a message of this level would be written now.
    static bool isShown(int32_t level);

    static int32_t getDebugLevel();
    // A value outside FIRST..LAST is ignored.
    static void setDebugLevel(int32_t level);

    static bool isPacked();
    static void setPacked(bool packed);

    // The base path, or "" when there is none.
    static std::string getBasePath();
    // An absent or empty path is stored as it is; any other gets a trailing "/" when it lacks one.
    static void setBasePath(const std::optional<std::string>& path);
    // The base path followed directly by the name.
    static std::string getFullPath(std::string_view name);

    // Makes the named file (created or emptied, the name used unchanged) the output; standard output again
    // when the name is absent or the file cannot be opened.
    static void setOutputStream(const std::optional<std::string>& fileName);
    static void closeOutputStream();
    // The current output stream (standard output unless a file was set).
    static std::FILE* getOutputStream();

    // Rendering-layer settings from "-trace", "-opengl" and "-xrender"; other arguments are ignored.
    static void checkArguments(const std::vector<std::string>* arguments);

    // The rendering-layer settings chosen by checkArguments.
    struct RenderSettings {
        bool trace = false;     // trace drawing operations in counting mode ...
        std::string traceFile;  // ... into this file ("trace.txt" once "-trace" was given)
        bool opengl = false;
        bool xrender = false;
    };
    static RenderSettings getRenderSettings();
    // getRenderSettings().trace, read without taking a lock.
    static bool isTracing();
    // Replaces the settings as a whole (restoring earlier settings, tests).
    static void setRenderSettings(const RenderSettings& settings);
};

}  // namespace kavro::util

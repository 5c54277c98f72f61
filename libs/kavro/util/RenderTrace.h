// RenderTrace: the process-wide counts of the drawing operations of the rendering layer, kept while the
// "-trace" switch of Debugger::checkArguments is on and written to its trace file ("trace.txt" of the working
// directory): one line per kind, "<kind> <count>", always all kinds in the order of Kind.
//
// The graphics engine counts what its canvases and the painters of the image helpers draw (see
// kavro::gfx::TracingPainter); the file is rewritten each time an engine's frame loop ends and by
// Process::exit. Counts are totals since the start of the process (or the last reset), so a second write
// holds the sum of both periods.
//
// Threads: any thread may count, read and write; the counters are atomic and writes of the file are
// serialised.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kavro::util {

class RenderTrace {
  public:
    RenderTrace() = delete;

    enum Kind {
        IMAGE,      // pictures drawn (images, pixmaps, tiled pixmaps)
        FILL_RECT,  // rectangles filled without an outline
        DRAW_RECT,  // rectangles drawn with an outline
        LINE,       // line segments
        ELLIPSE,    // ellipses and circles
        POLYGON,    // polygons and polylines
        PATH,       // arbitrary paths
        TEXT,       // runs of text
        PIXEL,      // single pixels written (points drawn, pixels set one by one)
        KINDS
    };

    // The name of a kind as written in the file.
    static const char* getName(Kind kind);

    // Whether drawing operations are counted now ("-trace" was given).
    static bool isOn();
    static void count(Kind kind, int64_t n = 1);
    static int64_t getCount(Kind kind);
    // The file's text: every kind in order, "<name> <count>\n".
    static std::string toText();
    // Rewrites the trace file with the current counts while the trace is on; does nothing otherwise. A file
    // that cannot be written is reported at DEBUG.
    static void write();
    // Sets every count to 0 (start of a measurement; tests).
    static void reset();
};

}  // namespace kavro::util

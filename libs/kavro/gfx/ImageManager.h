// ImageManager: static picture helpers of the graphics engine.
//
// Loads pictures from disk or from the resources packed with the program (with a process-wide cache keyed by
// the name exactly as the caller gives it), creates offscreen images, derives transformed copies, saves PNG
// files and converts pixels to and from text. Never instantiated.
//
// Ownership: every picture is handed out as std::shared_ptr<Image>. The cache holds one reference per entry;
// unloading an entry drops only the cache's reference, so holders keep a valid picture. Each result of a
// transform is a new picture owned by the caller.
//
// Threads: any thread may call every operation. The cache (look-up, load and insertion as one step, unload)
// and the retry count run under one process-wide recursive lock of this class. Drawing contexts passed in
// belong to the caller's thread. Lock order: the engine's lock before this class's lock, never the reverse.
#pragma once

#include <QPainter>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kavro/gfx/Image.h"

namespace kavro::gfx {

class Sequencer;

class ImageManager {
  public:
    ImageManager() = delete;

    // The engine: the first Sequencer constructed stores itself here when it is still empty, and clears it
    // again when it is destroyed. Only the creation of accelerated images consults it.
    static inline std::atomic<Sequencer*> gfx{nullptr};

    // One cache entry: the picture and the name it was loaded under (the cache key).
    struct ImageMap {
        std::shared_ptr<Image> image;
        std::string file;
    };

    // Cached picture for the name, loaded and cached on first use; null on failure (nothing cached then).
    // A hit returns the cached picture whatever the accelerated flag.
    static std::shared_ptr<Image> loadManagedImage(const std::string& name);
    static std::shared_ptr<Image> loadManagedImage(const std::string& name, bool accelerated);
    // Drops the cache entry of the name; true if there was one.
    static bool unloadManagedImage(const std::string& name);

    // Freshly loaded picture, never cached; null on failure. With packed mode on and no such file below the
    // base path, the packed resource ":/" + name is read instead of the file.
    static std::shared_ptr<Image> loadImage(const std::string& name);
    static std::shared_ptr<Image> loadImage(const std::string& name, bool accelerated);
    // Writes the picture as a PNG file below the base path. Failures are reported as a diagnostic line; the
    // result says whether the file was written, for callers that care.
    static bool saveImage(const Image* image, const std::string& name);

    // New fully transparent image; null for a width or height below 1 or an image too large to allocate.
    static std::shared_ptr<Image> createImage(int32_t width, int32_t height);
    static std::shared_ptr<Image> createImage(int32_t width, int32_t height, bool accelerated);
    // Copy of an image (exact pixel conversion); null for null.
    static std::shared_ptr<Image> createImage(const Image* image);
    static std::shared_ptr<Image> createImage(const Image* image, bool accelerated);

    // Makes a rectangle of the context fully transparent; a null context is ignored.
    static void clearGraphicsSurface(QPainter* context, int32_t width, int32_t height);
    static void clearGraphicsSurface(QPainter* context, int32_t x, int32_t y, int32_t width, int32_t height);
    // Antialiasing and smooth image interpolation on; no other hint is touched. A null context is ignored.
    static void setMaxGraphicsQuality(QPainter* context);

    // Copy of one rectangle of the source; parts outside the source stay transparent. Null on failure.
    static std::shared_ptr<Image> clipImage(const Image* image, int32_t x, int32_t y, int32_t width,
                                            int32_t height);
    static std::shared_ptr<Image> clipImage(const Image* image, int32_t x, int32_t y, int32_t width,
                                            int32_t height, bool accelerated);
    // columns x rows cut-outs in row-major order (index row * columns + column); none for a null image or
    // columns or rows below 1.
    static std::optional<std::vector<std::shared_ptr<Image>>> clipImage(const Image* image, int32_t x,
                                                                        int32_t y, int32_t width,
                                                                        int32_t height, int32_t columns,
                                                                        int32_t rows);

    // Transformed copies; each is null for a null source and for the arguments listed in the header comment
    // of the source file. Angles are in degrees, positive turning clockwise on screen.
    static std::shared_ptr<Image> flipImage(const Image* image, bool accelerated = false);
    static std::shared_ptr<Image> mirrorImage(const Image* image, bool accelerated = false);
    static std::shared_ptr<Image> alphaImage(const Image* image, double opacity, bool accelerated = false);
    static std::shared_ptr<Image> scaleImage(const Image* image, double factor, bool accelerated = false);
    static std::shared_ptr<Image> scaleImage(const Image* image, int32_t width, int32_t height,
                                             bool accelerated = false);
    static std::shared_ptr<Image> rotateImage(const Image* image, bool accelerated = false);
    static std::shared_ptr<Image> rotateImage(const Image* image, double degrees, bool accelerated = false);
    static std::shared_ptr<Image> transformImage(const Image* image, double scale, double opacity,
                                                 double degrees, bool accelerated = false);
    static std::shared_ptr<Image> transformImage(const Image* image, int32_t width, int32_t height,
                                                 double opacity, double degrees, bool accelerated = false);

    // Two upper-case hexadecimal digits for 0..255, "00" for any other value.
    static std::string integerToHexString(int32_t value);
    // Eight digits red, green, blue, alpha of a pixel packed as 0xAARRGGBB.
    static std::string pixelToHexString(uint32_t pixel);
    // The pixels in row-major order, eight digits each, separated by ","; none for a null image.
    static std::optional<std::string> imageToHexString(const Image* image);
    // The reverse; null unless the text has exactly width x height pieces. A piece that is not eight
    // hexadecimal digits (after trimming white space) leaves its pixel transparent.
    static std::shared_ptr<Image> hexStringToImage(std::string_view text, int32_t width, int32_t height);

    // Test seam: decides whether a freshly created accelerated image is compatible with the display
    // configuration. The default accepts every image. A captureless function; nullptr restores the default.
    using Validator = bool (*)(const Image& image);
    static void setValidator(Validator validator);
    // The validator set, or nullptr for the default.
    static Validator getValidator();
    static int32_t getRetries();
    // Number of cache entries (diagnostics and tests).
    static size_t getCacheSize();

  private:
    static ImageMap* getManagedImage(const std::string& name);
};

}  // namespace kavro::gfx

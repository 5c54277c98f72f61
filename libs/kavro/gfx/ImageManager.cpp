// Transformed copies return null for a null source and, in addition:
// - alphaImage and transformImage: an opacity below 0, above 1 or not a number;
// - scaleImage and transformImage: a result width or height below 1 (after truncating factor x size toward
//   zero), or above MAX_SIDE, or a factor that is not a finite number.
// Exact copies (createImage of an image, flips, mirrors, quarter turns, cut-outs) convert pixels without
// blending, so translucent and fully transparent pixels keep their colour values.
#include "kavro/gfx/ImageManager.h"

#include <QImageReader>
#include <QSaveFile>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "kavro/gfx/OpenGLSurface.h"
#include "kavro/gfx/Sequencer.h"
#include "kavro/gfx/TracingPainter.h"
#include "kavro/util/BitDefines.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/FileManager.h"
#include "kavro/util/RenderTrace.h"

namespace kavro::gfx {

using kavro::util::BitDefines;
using kavro::util::Debugger;
using kavro::util::FileManager;
using kavro::util::RenderTrace;

namespace {

// Largest width or height of an image this class creates; the painter cannot address more.
constexpr int32_t MAX_SIDE = 32767;

// Recursive because loadManagedImage holds it while loadImage reaches createImage, which locks it
// again for an accelerated image; a plain mutex would deadlock there.
std::recursive_mutex& cacheLock() {
    static std::recursive_mutex lock;
    return lock;
}

// Entries stand in load order and are searched one by one by file name. Guarded by cacheLock().
std::vector<ImageManager::ImageMap>& cache() {
    static std::vector<ImageManager::ImageMap> images;
    return images;
}

// Counts rejections by the validator within createImage; goes back to 0 when an image is accepted
// or at the third rejection.
int32_t retries = 0;  // guarded by cacheLock()

// Stands in when no validator is set. Its address marks that state for setValidator and
// getValidator.
bool acceptAll(const Image&) {
    return true;
}
// Atomic because it is swapped without cacheLock(); createImage reads it again on each try, so a
// change takes effect even between two retries.
std::atomic<ImageManager::Validator> validator{&acceptAll};

// The length is passed along because a string_view need not end in a zero byte.
QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The source's pixels as 32-bit ARGB, not premultiplied (shares the data when it already is).
QImage argbOf(const Image& image) {
    return image.getImage().convertToFormat(QImage::Format_ARGB32);
}

// A new image of the given kind holding exactly these pixels.
std::shared_ptr<Image> adopt(const QImage& pixels, bool accelerated) {
    // createImage applies the size limits and may answer an accelerated request with an ordinary
    // image, so the conversion below takes its format from the target and not from the flag.
    auto target = ImageManager::createImage(pixels.width(), pixels.height(), accelerated);
    if (target == nullptr) return nullptr;
    QImage converted = pixels.convertToFormat(target->getImage().format());
    if (converted.isNull()) return nullptr;
    // Swaps in the pixels but keeps the Image object, which createImage has already passed to
    // OpenGLSurface if it is accelerated.
    target->getImage() = std::move(converted);
    return target;
}

bool validOpacity(double opacity) {
    return opacity >= 0.0 && opacity <= 1.0;
}  // false for NaN

// factor x side truncated toward zero, or -1 when that is not a usable side.
int32_t scaledSide(double factor, int32_t side) {
    // Example: 0.5 x 5 = 2.5 gives 2, while 0.1 x 5 = 0.5 truncates to 0 and so gives -1.
    const double value = std::trunc(factor * side);
    // Written as a negation so that NaN, which fails both comparisons, is refused too. The check
    // must precede the cast, which is undefined for a double outside the integer's range.
    if (!(value >= 1.0 && value <= MAX_SIDE)) return -1;
    return static_cast<int32_t>(value);
}

// The exception is built just to carry the reason into the log; it is not thrown.
void reportLoadFailure(const std::string& name, const QString& reason) {
    Debugger::println("ImageManager.loadImage: Can't read input file " + name, Debugger::DEBUG);
    Debugger::printStackTrace(std::runtime_error(reason.toStdString()), Debugger::FLOOD);
}

}  // namespace

std::shared_ptr<Image> ImageManager::loadManagedImage(const std::string& name) {
    return loadManagedImage(name, false);
}

// The lock spans lookup, load and insertion, so two threads asking for one name cannot both load
// it and add two entries.
std::shared_ptr<Image> ImageManager::loadManagedImage(const std::string& name, bool accelerated) {
    std::lock_guard guard(cacheLock());
    // Entries are matched by name alone: an image already cached is returned as it is, whatever
    // the accelerated argument says.
    if (ImageMap* entry = getManagedImage(name)) return entry->image;
    auto image = loadImage(name, accelerated);
    // A failed load is not remembered, so the next request tries the file again.
    if (image != nullptr) cache().push_back(ImageMap{image, name});
    return image;
}

// loadManagedImage keeps at most one entry per name, so the search can stop at the first match. It
// also has to stop there, because erase invalidates the iterator.
bool ImageManager::unloadManagedImage(const std::string& name) {
    std::lock_guard guard(cacheLock());
    auto& images = cache();
    for (auto it = images.begin(); it != images.end(); ++it) {
        if (it->file == name) {
            // Other holders may still draw the picture, so only the cache's reference is dropped.
            it->image.reset();
            images.erase(it);
            return true;
        }
    }
    return false;
}

// Takes no lock itself; loadManagedImage calls it with the lock held. The pointer leads into the
// cache vector, so the next insertion or removal can invalidate it.
ImageManager::ImageMap* ImageManager::getManagedImage(const std::string& name) {
    for (auto& entry : cache()) {
        if (entry.file == name) return &entry;
    }
    return nullptr;
}

// Counts cache entries, not living images: an unloaded image that others still hold is no longer
// included.
size_t ImageManager::getCacheSize() {
    std::lock_guard guard(cacheLock());
    return cache().size();
}

std::shared_ptr<Image> ImageManager::loadImage(const std::string& name) {
    return loadImage(name, false);
}

std::shared_ptr<Image> ImageManager::loadImage(const std::string& name, bool accelerated) {
    const QString fullPath = toQString(Debugger::getFullPath(name));
    // A file on disk wins over a packed resource of the same name.
    const bool fromResource = Debugger::isPacked() && !FileManager::fileExists(name);
    QImageReader reader(fromResource ? QStringLiteral(":/") + toQString(name) : fullPath);
    // The decoder is chosen by the data, so a PNG file with another extension still loads.
    reader.setDecideFormatFromContent(true);
    QImage picture;
    if (!reader.read(&picture)) {
        // Data that no decoder recognises yields null quietly; everything else is reported.
        if (reader.error() != QImageReader::UnsupportedFormatError)
            reportLoadFailure(name, reader.errorString());
        return nullptr;
    }
    // A picture that decodes well can still be refused here, for instance with a side above 32767.
    auto image = adopt(picture, accelerated);
    if (image == nullptr) reportLoadFailure(name, QStringLiteral("image too large"));
    return image;
}

// Failures are thrown and caught within the method, so they share one log path and the result
// false.
bool ImageManager::saveImage(const Image* image, const std::string& name) {
    try {
        if (image == nullptr) throw std::invalid_argument("no image");
        // Brings an accelerated image back from premultiplied to plain ARGB before encoding.
        const QImage pixels = argbOf(*image);
        // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed
        // save leaves an existing file as it was.
        QSaveFile file(toQString(Debugger::getFullPath(name)));
        if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
        if (!pixels.save(&file, "PNG")) throw std::runtime_error("PNG encoding failed");
        if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
        return true;
    } catch (const std::exception& failure) {
        Debugger::println("ImageManager.saveImage: Can't write output file " + name, Debugger::DEBUG);
        Debugger::printStackTrace(failure, Debugger::FLOOD);
        return false;
    }
}

std::shared_ptr<Image> ImageManager::createImage(int32_t width, int32_t height) {
    return createImage(width, height, false);
}

// Gives a fully transparent image, or null for a side outside 1..MAX_SIDE or a failed allocation.
// If gfx is null or the validator keeps refusing, an accelerated request ends in an ordinary
// image, so callers that depend on the kind must ask isAccelerated() on the result.
std::shared_ptr<Image> ImageManager::createImage(int32_t width, int32_t height, bool accelerated) {
    if (width < 1 || height < 1 || width > MAX_SIDE || height > MAX_SIDE) return nullptr;
    if (accelerated && gfx.load() != nullptr) {
        // Covers the retry counter for the whole loop, so two threads creating images cannot mix
        // their counts.
        std::lock_guard guard(cacheLock());
        while (true) {
            auto image =
                std::make_shared<Image>(QImage(width, height, QImage::Format_ARGB32_Premultiplied), true);
            if (image->getImage().isNull()) return nullptr;
            if (validator.load()(*image)) {
                // QImage leaves new pixels uninitialised. The validator has run before this fill,
                // so it must not judge an image by its pixel values.
                image->getImage().fill(Qt::transparent);
                retries = 0;
                OpenGLSurface::adoptAccelerated(gfx.load(), image);
                return image;
            }
            ++retries;
            // Starting from 0, the first two rejections raise the counter to 1 and 2 and try
            // again; the third reaches 3, resets it and falls through to the ordinary image below.
            if (retries >= 3) {
                retries = 0;
                break;
            }
            image.reset();
            Debugger::println("Failed to create volatile image, retrying " + std::to_string(retries),
                              Debugger::FLOOD);
        }
    }
    auto image = std::make_shared<Image>(QImage(width, height, QImage::Format_ARGB32), false);
    if (image->getImage().isNull()) return nullptr;
    image->getImage().fill(Qt::transparent);
    return image;
}

std::shared_ptr<Image> ImageManager::createImage(const Image* image) {
    return createImage(image, false);
}

// When the format already fits, Qt shares the pixel data until one side is written, so the copy is
// cheap and yet independent.
std::shared_ptr<Image> ImageManager::createImage(const Image* image, bool accelerated) {
    if (image == nullptr || image->getImage().isNull()) return nullptr;
    return adopt(image->getImage(), accelerated);
}

// Null restores the default, so a value read with getValidator can be handed back here unchanged.
void ImageManager::setValidator(Validator check) {
    validator.store(check != nullptr ? check : &acceptAll);
}

ImageManager::Validator ImageManager::getValidator() {
    // Read once, so the comparison and the result concern the same validator even if another
    // thread swaps it in between.
    const Validator check = validator.load();
    return check == &acceptAll ? nullptr : check;
}

// Another thread waits here until an accelerated creation in progress has ended, whereas a
// validator calling this on the creating thread gets the current count at once.
int32_t ImageManager::getRetries() {
    std::lock_guard guard(cacheLock());
    return retries;
}

void ImageManager::clearGraphicsSurface(QPainter* context, int32_t width, int32_t height) {
    clearGraphicsSurface(context, 0, 0, width, height);
}

void ImageManager::clearGraphicsSurface(QPainter* context, int32_t x, int32_t y, int32_t width,
                                        int32_t height) {
    if (context == nullptr) return;
    const QPainter::CompositionMode previous = context->compositionMode();
    // Clear mode turns the covered pixels transparent whatever the brush, so the black below has
    // no effect. Filling with a transparent colour in the normal mode would change nothing. The
    // painter's transform and clip still apply.
    context->setCompositionMode(QPainter::CompositionMode_Clear);
    context->fillRect(QRectF(x, y, width, height), Qt::black);
    context->setCompositionMode(previous);
}

void ImageManager::setMaxGraphicsQuality(QPainter* context) {
    if (context == nullptr) return;
    // Qt has no separate hint for alpha interpolation quality; its blending is always exact.
    context->setRenderHint(QPainter::Antialiasing, true);
    // Makes the painter interpolate between source pixels when it scales or rotates, instead of
    // taking the nearest one.
    context->setRenderHint(QPainter::SmoothPixmapTransform, true);
}

std::shared_ptr<Image> ImageManager::clipImage(const Image* image, int32_t x, int32_t y, int32_t width,
                                               int32_t height) {
    return clipImage(image, x, y, width, height, false);
}

// The rectangle may lie partly or wholly outside the source: the result still has the requested
// size, and the uncovered part is transparent.
std::shared_ptr<Image> ImageManager::clipImage(const Image* image, int32_t x, int32_t y, int32_t width,
                                               int32_t height, bool accelerated) {
    try {
        if (image == nullptr) throw std::invalid_argument("no image");
        if (width < 1 || height < 1)
            throw std::invalid_argument("Width (" + std::to_string(width) + ") and height (" +
                                        std::to_string(height) + ") cannot be <= 0");
        if (width > MAX_SIDE || height > MAX_SIDE) throw std::invalid_argument("image too large");
        // Source and cut must share one 32-bit format, because the rows below are copied as raw
        // memory.
        const QImage source = argbOf(*image);
        QImage cut(width, height, QImage::Format_ARGB32);
        if (cut.isNull()) throw std::runtime_error("out of memory");
        cut.fill(Qt::transparent);
        // The part of the rectangle that lies inside the source, in 64 bits so no sum can overflow.
        const int64_t left = std::max<int64_t>(x, 0);
        const int64_t top = std::max<int64_t>(y, 0);
        // Example: x = -2 and width = 5 on a source 10 wide give left 0 and right 3, so source
        // columns 0 to 2 land in target columns 2 to 4.
        const int64_t right = std::min<int64_t>(int64_t{x} + width, source.width());
        const int64_t bottom = std::min<int64_t>(int64_t{y} + height, source.height());
        // Without left < right, a rectangle beside the source (x = 12 on a width of 10) would give
        // a negative length, which becomes huge as size_t.
        for (int64_t row = top; row < bottom && left < right; ++row) {
            const auto* from = reinterpret_cast<const uint32_t*>(source.constScanLine(static_cast<int>(row)));
            auto* to = reinterpret_cast<uint32_t*>(cut.scanLine(static_cast<int>(row - y)));
            std::memcpy(to + (left - x), from + left, static_cast<size_t>(right - left) * sizeof(uint32_t));
        }
        auto result = adopt(cut, accelerated);
        if (result == nullptr) throw std::runtime_error("out of memory");
        return result;
    } catch (const std::exception& failure) {
        Debugger::printStackTrace(failure, Debugger::FLOOD);
        return nullptr;
    }
}

// Cuts a sheet row by row, so a frame has the index row x columns + column: with 4 columns, row 1
// and column 2 give frame 6. Bad sheet arguments yield no list at all, while a single failed cut
// yields a null entry.
std::optional<std::vector<std::shared_ptr<Image>>> ImageManager::clipImage(const Image* image, int32_t x,
                                                                           int32_t y, int32_t width,
                                                                           int32_t height, int32_t columns,
                                                                           int32_t rows) {
    if (image == nullptr || columns < 1 || rows < 1) return std::nullopt;
    std::vector<std::shared_ptr<Image>> cuts;
    // The reservation is capped so that huge counts do not claim memory up front; the vector grows
    // past it if needed.
    cuts.reserve(static_cast<size_t>(std::min<int64_t>(int64_t{columns} * rows, 65536)));
    for (int32_t row = 0; row < rows; ++row) {
        for (int32_t column = 0; column < columns; ++column) {
            const int64_t left = int64_t{x} + int64_t{column} * width;
            const int64_t top = int64_t{y} + int64_t{row} * height;
            if (left < INT32_MIN || left > INT32_MAX || top < INT32_MIN || top > INT32_MAX) {
                // A null entry takes the place of a cell whose corner does not fit in 32 bits, so
                // the frames after it keep their indexes.
                cuts.push_back(nullptr);
                continue;
            }
            cuts.push_back(
                clipImage(image, static_cast<int32_t>(left), static_cast<int32_t>(top), width, height));
        }
    }
    return cuts;
}

std::shared_ptr<Image> ImageManager::flipImage(const Image* image, bool accelerated) {
    if (image == nullptr) return nullptr;
    // The arguments are horizontal, then vertical: rows swap top to bottom.
    return adopt(argbOf(*image).mirrored(false, true), accelerated);
}

std::shared_ptr<Image> ImageManager::mirrorImage(const Image* image, bool accelerated) {
    if (image == nullptr) return nullptr;
    // Columns swap left to right and the rows stay in place.
    return adopt(argbOf(*image).mirrored(true, false), accelerated);
}

std::shared_ptr<Image> ImageManager::alphaImage(const Image* image, double opacity, bool accelerated) {
    if (image == nullptr || !validOpacity(opacity)) return nullptr;
    // Full opacity needs no blending, so it takes the exact copy path.
    if (opacity == 1.0) return createImage(image, accelerated);
    auto target = createImage(image->getWidth(), image->getHeight(), accelerated);
    if (target == nullptr) return nullptr;
    TracingPainter painter(&target->getImage());
    // Scales the alpha of what is drawn: at 0.5 a pixel of alpha 200 ends near 100. Opacity 0 is
    // valid and gives a fully transparent image.
    painter.setOpacity(opacity);
    painter.drawImage(0, 0, image->getImage());
    return target;
}

std::shared_ptr<Image> ImageManager::scaleImage(const Image* image, double factor, bool accelerated) {
    if (image == nullptr) return nullptr;
    // An unusable side arrives as -1 and makes the overload return null: a 100 x 1 picture at
    // factor 0.5 gives 50 and -1.
    return scaleImage(image, scaledSide(factor, image->getWidth()), scaledSide(factor, image->getHeight()),
                      accelerated);
}

std::shared_ptr<Image> ImageManager::scaleImage(const Image* image, int32_t width, int32_t height,
                                                bool accelerated) {
    if (image == nullptr || width < 1 || height < 1) return nullptr;
    auto target = createImage(width, height, accelerated);
    if (target == nullptr) return nullptr;
    TracingPainter painter(&target->getImage());
    // Stretches the picture over the whole target, each side on its own, so the proportions change
    // if width and height do not match them.
    painter.drawImage(QRectF(0, 0, width, height), image->getImage());
    return target;
}

std::shared_ptr<Image> ImageManager::rotateImage(const Image* image, bool accelerated) {
    if (image == nullptr) return nullptr;
    // A quarter turn clockwise swaps the sides: 40 x 30 becomes 30 x 40, and the top row becomes
    // the right column.
    return adopt(argbOf(*image).transformed(QTransform().rotate(90.0)), accelerated);
}

std::shared_ptr<Image> ImageManager::rotateImage(const Image* image, double degrees, bool accelerated) {
    if (image == nullptr) return nullptr;
    // A whole number of turns, or an angle that is no number at all, leaves the picture as it is.
    if (!std::isfinite(degrees) || std::fmod(degrees, 360.0) == 0.0) return createImage(image, accelerated);
    // The target keeps the source's size, so corners that turn outside it are cut off and areas
    // left bare stay transparent.
    auto target = createImage(image->getWidth(), image->getHeight(), accelerated);
    if (target == nullptr) return nullptr;
    TracingPainter painter(&target->getImage());
    setMaxGraphicsQuality(&painter);
    const double centreX = 0.5 * image->getWidth();
    const double centreY = 0.5 * image->getHeight();
    // Painter transforms act on drawn points in reverse order: the centre moves to the origin, the
    // picture turns, then it moves back. Without the two shifts it would turn about its top left
    // corner.
    painter.translate(centreX, centreY);
    painter.rotate(degrees);
    painter.translate(-centreX, -centreY);
    painter.drawImage(0, 0, image->getImage());
    return target;
}

std::shared_ptr<Image> ImageManager::transformImage(const Image* image, double scale, double opacity,
                                                    double degrees, bool accelerated) {
    if (image == nullptr) return nullptr;
    return transformImage(image, scaledSide(scale, image->getWidth()), scaledSide(scale, image->getHeight()),
                          opacity, degrees, accelerated);
}

// Opacity, rotation and scaling are applied in a single draw, so the pixels are resampled once.
// The target has the unrotated size, which cuts off corners turned outside it.
std::shared_ptr<Image> ImageManager::transformImage(const Image* image, int32_t width, int32_t height,
                                                    double opacity, double degrees, bool accelerated) {
    if (image == nullptr || width < 1 || height < 1 || !validOpacity(opacity)) return nullptr;
    auto target = createImage(width, height, accelerated);
    if (target == nullptr) return nullptr;
    TracingPainter painter(&target->getImage());
    setMaxGraphicsQuality(&painter);
    painter.setOpacity(opacity);
    // An angle that is not finite skips the rotation; size and opacity still apply.
    if (std::isfinite(degrees)) {
        // The centre comes from the target size, since the picture is drawn already scaled to it.
        const double centreX = 0.5 * width;
        const double centreY = 0.5 * height;
        painter.translate(centreX, centreY);
        painter.rotate(degrees);
        painter.translate(-centreX, -centreY);
    }
    painter.drawImage(QRectF(0, 0, width, height), image->getImage());
    return target;
}

std::string ImageManager::integerToHexString(int32_t value) {
    if (value < 0 || value > 255) return "00";
    // High digit first: 165 splits into 10 and 5.
    return std::string{BitDefines::HEX[static_cast<size_t>(value >> 4)],
                       BitDefines::HEX[static_cast<size_t>(value & 15)]};
}

// Alpha moves from the top byte to the end, the order parsePixel expects: 0x80123456 gives
// "12345680".
std::string ImageManager::pixelToHexString(uint32_t pixel) {
    return integerToHexString(static_cast<int32_t>((pixel >> 16) & 255)) +
           integerToHexString(static_cast<int32_t>((pixel >> 8) & 255)) +
           integerToHexString(static_cast<int32_t>(pixel & 255)) +
           integerToHexString(static_cast<int32_t>((pixel >> 24) & 255));
}

// Writes the pixels row by row without their dimensions, so hexStringToImage needs the same width
// and height to restore the picture.
std::optional<std::string> ImageManager::imageToHexString(const Image* image) {
    if (image == nullptr) return std::nullopt;
    const QImage pixels = argbOf(*image);
    std::string text;
    // Eight digits and a comma per pixel. The sides are widened before multiplying so that a large
    // picture does not overflow int.
    text.reserve(static_cast<size_t>(pixels.width()) * static_cast<size_t>(pixels.height()) * 9);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            if (!text.empty()) text += ',';
            text += pixelToHexString(row[x]);
        }
    }
    return text;
}

namespace {

// Accepts both cases and returns -1 for other characters: 'b' gives 1 + 10 = 11.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A fixed set that does not depend on the locale and, unlike std::isspace, is well defined for
// negative char values.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads "RRGGBBAA" into a pixel 0xAARRGGBB; false unless the piece is exactly eight hexadecimal digits.
bool parsePixel(std::string_view piece, uint32_t& pixel) {
    while (!piece.empty() && isBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && isBlank(piece.back())) piece.remove_suffix(1);
    // Blanks were trimmed at the ends; one inside still counts towards the length and then fails
    // as a digit.
    if (piece.size() != 8) return false;
    uint32_t rgba = 0;
    for (char c : piece) {
        const int digit = hexDigit(c);
        if (digit < 0) return false;
        rgba = (rgba << 4) | static_cast<uint32_t>(digit);
    }
    // Moves alpha from the end to the top: 0x12345680 splits into 0x00123456 and 0x80000000, which
    // join to 0x80123456.
    pixel = (rgba >> 8) | (rgba << 24);
    return true;
}

}  // namespace

// The number of pieces must match the size exactly, but a piece that does not parse merely leaves
// its pixel transparent.
std::shared_ptr<Image> ImageManager::hexStringToImage(std::string_view text, int32_t width, int32_t height) {
    if (width < 1 || height < 1) return nullptr;
    // Pieces up to the last non-empty one: empty pieces at the very end are dropped.
    size_t end = text.size();
    while (end > 0 && text[end - 1] == ',') --end;
    const std::string_view body = text.substr(0, end);
    const int64_t pieces = body.empty() ? 0 : 1 + std::count(body.begin(), body.end(), ',');
    // Multiplied in 64 bits, since 65536 x 65536 would not fit in 32. Checking before createImage
    // avoids allocating for a text that does not match.
    if (pieces != int64_t{width} * height) return nullptr;
    // An ordinary image is stored as plain ARGB, so parsed pixels can be written straight into its
    // rows.
    auto image = createImage(width, height, false);
    if (image == nullptr) return nullptr;
    QImage& pixels = image->getImage();
    size_t start = 0;
    int64_t written = 0;
    for (int64_t index = 0; index < pieces; ++index) {
        size_t comma = body.find(',', start);
        // The last piece has no comma after it and ends with the text.
        if (comma == std::string_view::npos) comma = body.size();
        uint32_t pixel = 0;
        if (parsePixel(body.substr(start, comma - start), pixel)) {
            // Example: with width 3, index 7 falls in row 2, column 1.
            auto* row = reinterpret_cast<uint32_t*>(pixels.scanLine(static_cast<int>(index / width)));
            row[index % width] = pixel;
            ++written;
        }
        start = comma + 1;
    }
    // Counts the pixels actually written, without the pieces that failed to parse.
    if (RenderTrace::isOn()) RenderTrace::count(RenderTrace::PIXEL, written);
    return image;
}

}  // namespace kavro::gfx

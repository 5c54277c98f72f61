/*
 * Keeps named byte records in the low colour bits of a picture, scattered in an order derived from
 * a hash of the password. Opening fixes the capacity, builds the bit order, checks the header and
 * then parses the records into an XML list that answers reads by name. Strings and integers pass
 * through bytes to single bits, each mapped to a pixel and channel. A record is a length byte, the
 * name, a four-byte size and the data; a zero length byte ends the list. The offset in used marks
 * where the next record goes.
 */
#include "kavro/gfx/SecureCrypt.h"

#include <algorithm>
#include <cstring>

#include "kavro/gfx/ImageManager.h"
#include "kavro/util/Debugger.h"
#include "kavro/util/SecureHash.h"
#include "kavro/xml/XMLNode.h"

namespace kavro::util {

using kavro::gfx::Image;
using kavro::gfx::ImageManager;
using kavro::xml::XMLNode;
using kavro::xml::XMLNodePtr;
using kavro::xml::XMLTree;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Any other character counts as a step of 0, which place() can still handle.
    return 0;
}

void debug(const std::string& text) {
    if (Debugger::isShown(Debugger::DEBUG)) Debugger::println(text, Debugger::DEBUG);
}

}  // namespace

std::shared_ptr<kavro::xml::XMLObject> SecureCrypt::ByteData::Clone() const {
    return std::make_shared<ByteData>(data);
}

SecureCrypt::SecureCrypt(const std::string& file, const std::optional<std::string>& password)
    : SecureCrypt(file, password, SIX_BITS_PER_PIXEL) {}

SecureCrypt::SecureCrypt(const std::string& file, const std::optional<std::string>& password, int32_t setting)
    : SecureCrypt(ImageManager::loadImage(file), password, setting) {}

// The picture is shared, not copied: converting its format and writing records change the pixels
// the caller's pointer sees.
SecureCrypt::SecureCrypt(std::shared_ptr<Image> picture, const std::optional<std::string>& password,
                         int32_t setting)
    : image(std::move(picture)), password(password) {
    open(setting);
}

void SecureCrypt::open(int32_t setting) {
    ratio = setting == NINE_BITS_PER_PIXEL     ? NINE_BITS_PER_PIXEL
            : setting == TWELVE_BITS_PER_PIXEL ? TWELVE_BITS_PER_PIXEL
                                               : SIX_BITS_PER_PIXEL;
    if (image != nullptr && image->getImage().isNull()) image.reset();
    // Without a password there is no bit order, so the container stays closed.
    if (image == nullptr || !password) return;
    // Exact pixels: premultiplied or palette storage would lose the low bits of translucent pixels.
    QImage& pixels = image->getImage();
    if (pixels.format() != QImage::Format_ARGB32) pixels = pixels.convertToFormat(QImage::Format_ARGB32);
    if (pixels.isNull()) {
        image.reset();
        return;
    }
    width = pixels.width();
    height = pixels.height();
    // A setting of 0 to 6, 9 or 12 is itself the number of bits counted per pixel. With a ratio of
    // 6, setting 3 on 100 x 100 pixels gives 30000 bits, which fill just the first 5000 pixels.
    const bool exact = (setting >= 0 && setting <= 6) || setting == 9 || setting == 12;
    const int64_t capacity = int64_t{width} * height * (exact ? setting : ratio);
    // Checked in 64 bits before the narrowing below and before place() allocates two tables of
    // this length.
    if (capacity > MAX_BITS) {
        debug("image too large for a container: " + std::to_string(width) + " x " + std::to_string(height));
        return;
    }
    bits = static_cast<int32_t>(capacity);
    bytes = bits / 8;
    place();
    if (bytes < HEADER_SIZE) return;
    const std::string header = readString(0, HEADER_SIZE);
    debug("header = " + header);
    // A picture never formatted, or opened with another password or setting, normally ends here;
    // formatData can still turn it into a container.
    if (header != HEADER) return;
    used = HEADER_SIZE;
    ready = true;
    readList();
}

// Builds a permutation of all bit positions: decode maps a logical bit to its position, encode
// maps it back. Each step advances the cursor by the next hash digit, repeating the digits
// cyclically, then moves on to the first free position. With 10 bits and digits 3, 0, 8 the first
// three bits land on 3, 4 and 2. Changing any of this makes existing containers unreadable.
void SecureCrypt::place() {
    encode.assign(static_cast<size_t>(bits), -1);
    decode.assign(static_cast<size_t>(bits), -1);
    transpose.clear();
    for (char c : SecureHash::createHash(password).value_or(std::string(40, '0')))
        transpose.push_back(hexValue(c));
    // The modulo in the loop needs at least one digit.
    if (transpose.empty()) transpose.push_back(0);
    int64_t cursor = 0;
    for (int32_t i = 0; i < bits; ++i) {
        cursor += transpose[static_cast<size_t>(i) % transpose.size()];
        if (cursor >= bits) cursor %= bits;
        // Free positions are marked -1. Only i of them are taken at this point and i is below
        // bits, so the search ends.
        while (encode[static_cast<size_t>(cursor)] != -1) {
            if (++cursor == bits) cursor = 0;
        }
        decode[static_cast<size_t>(i)] = static_cast<int32_t>(cursor);
        encode[static_cast<size_t>(cursor)] = i;
    }
}

void SecureCrypt::readList() {
    fileList = std::make_unique<XMLTree>();
    auto root = std::make_shared<XMLNode>(std::string("list"));
    root->addAttribute("name", std::string("FileList"));
    fileList->setRoot(root);
    while (used < bytes) {
        // Read as signed, so stored values from 128 to 255 come out negative and count as damage;
        // addFile keeps to 127 for this reason.
        const int32_t length = static_cast<int8_t>(readByte(used));
        if (length == 0) break;
        // A damaged record (negative length, or one that runs past the capacity) ends the list there, as if
        // an end marker stood in its place; nothing is read beyond the capacity.
        const int64_t dataStart = int64_t{used} + 1 + (length > 0 ? length : 0) + 4;
        if (length < 0 || dataStart > bytes) {
            debug("damaged file record at " + std::to_string(used));
            break;
        }
        const int32_t size = readInt(static_cast<int32_t>(dataStart - 4));
        if (size < 0 || dataStart + size > bytes) {
            debug("damaged file record at " + std::to_string(used));
            break;
        }
        const std::string name = readString(used + 1, length);
        auto data = std::make_shared<const Bytes>(readBytes(static_cast<int32_t>(dataStart), size));
        // Advances only past a complete record, so after the loop used is the place where addFile
        // writes next.
        used = static_cast<int32_t>(dataStart + size);
        appendListEntry(name, data);
        debug("file = " + name + " (" + std::to_string(size) + ")");
    }
}

void SecureCrypt::appendListEntry(const std::string& name, const BytesPtr& data) {
    auto entry = std::make_shared<XMLNode>(std::string("file"));
    entry->addAttribute("name", name);
    entry->addAttribute("size", std::to_string(data->size()));
    entry->setObject(std::make_shared<ByteData>(data));
    fileList->getRoot()->addChild(entry);
}

// Starts an empty container: header, end marker, new list. Bytes of earlier records beyond the
// marker are left as they are; removeFiles clears them itself.
void SecureCrypt::formatData() {
    if (image == nullptr || bytes < HEADER_SIZE) return;
    writeString(0, HEADER);
    used = HEADER_SIZE;
    writeByte(used, 0);
    ready = true;
    fileList.reset();
    fileList = std::make_unique<XMLTree>();
    auto root = std::make_shared<XMLNode>(std::string("list"));
    root->addAttribute("name", std::string("FileList"));
    fileList->setRoot(root);
    debug("image data formated");
}

// Pixel and channel bit of logical bit i; false outside the capacity.
bool SecureCrypt::physical(int32_t i, int32_t& x, int32_t& y, uint32_t& mask) const {
    if (image == nullptr || i < 0 || i >= bits) return false;
    // With a ratio of 6, position 9 is pixel 1 and j 3, hence green (channel 1) and bit 0, giving
    // the mask 1 << 8. Within a channel the higher bit comes first, and alpha is never touched.
    const int32_t position = decode[static_cast<size_t>(i)];
    const int32_t pixel = position / ratio;
    const int32_t j = position % ratio;
    const int32_t perChannel = ratio / 3;
    const int32_t channel = j / perChannel;  // 0 red, 1 green, 2 blue
    const int32_t bit = perChannel - 1 - j % perChannel;
    x = pixel % width;
    y = pixel / width;
    mask = uint32_t{1} << (16 - 8 * channel + bit);
    return true;
}

int32_t SecureCrypt::readBit(int32_t i) const {
    int32_t x = 0, y = 0;
    uint32_t mask = 0;
    if (!physical(i, x, y, mask)) return 0;
    // constScanLine reads without detaching the image data, whereas scanLine in writeBit may copy
    // it if it is shared.
    const auto* row = reinterpret_cast<const uint32_t*>(image->getImage().constScanLine(y));
    return (row[x] & mask) != 0 ? 1 : 0;
}

void SecureCrypt::writeBit(int32_t i, int32_t value) {
    if (value != 0 && value != 1) return;
    int32_t x = 0, y = 0;
    uint32_t mask = 0;
    if (!physical(i, x, y, mask)) return;
    auto* row = reinterpret_cast<uint32_t*>(image->getImage().scanLine(y));
    row[x] = value == 1 ? (row[x] | mask) : (row[x] & ~mask);
}

// Bit k of the byte is logical bit 8 * n + k, lowest bit first; writeByte must use the same order.
int32_t SecureCrypt::readByte(int32_t n) const {
    if (n < 0 || n >= bytes) return 0;
    int32_t value = 0;
    for (int32_t k = 0; k < 8; ++k) value |= readBit(8 * n + k) << k;
    return value;
}

void SecureCrypt::writeByte(int32_t n, int32_t value) {
    if (n < 0 || n >= bytes) return;
    for (int32_t k = 0; k < 8; ++k) writeBit(8 * n + k, (value >> k) & 1);
}

// The result has count bytes whatever the range: those outside the capacity stay 0, so readInt can
// rely on four. A negative count gives an empty result.
SecureCrypt::Bytes SecureCrypt::readBytes(int32_t start, int32_t count) const {
    Bytes data(static_cast<size_t>(std::max(count, 0)));
    for (int32_t k = 0; k < count; ++k) {
        const int64_t n = int64_t{start} + k;
        if (n >= 0 && n < bytes)
            data[static_cast<size_t>(k)] = static_cast<uint8_t>(readByte(static_cast<int32_t>(n)));
    }
    return data;
}

void SecureCrypt::writeBytes(int32_t start, const Bytes& data) {
    for (size_t k = 0; k < data.size(); ++k) {
        const int64_t n = int64_t{start} + static_cast<int64_t>(k);
        // Data past the capacity is dropped without notice, which is why addFile checks the room
        // before writing.
        if (n >= bytes) break;
        if (n >= 0) writeByte(static_cast<int32_t>(n), data[k]);
    }
}

// Most significant byte first: the bytes 0, 0, 1, 44 give 300.
int32_t SecureCrypt::readInt(int32_t start) const {
    const Bytes data = readBytes(start, 4);
    return static_cast<int32_t>((uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                                (uint32_t{data[2]} << 8) | uint32_t{data[3]});
}

void SecureCrypt::writeInt(int32_t start, int32_t value) {
    const auto bits32 = static_cast<uint32_t>(value);
    writeBytes(start, Bytes{static_cast<uint8_t>(bits32 >> 24), static_cast<uint8_t>(bits32 >> 16),
                            static_cast<uint8_t>(bits32 >> 8), static_cast<uint8_t>(bits32)});
}

std::string SecureCrypt::readString(int32_t start, int32_t count) const {
    const Bytes data = readBytes(start, count);
    return std::string(data.begin(), data.end());
}

void SecureCrypt::writeString(int32_t start, const std::string& text) {
    writeBytes(start, Bytes(text.begin(), text.end()));
}

// The first entry with the name wins; addFile does not reject duplicates. Null means no such file,
// while an empty file gives an empty buffer.
SecureCrypt::BytesPtr SecureCrypt::readFile(const std::string& name) const {
    if (fileList == nullptr || fileList->getRoot() == nullptr) return nullptr;
    for (const XMLNodePtr& entry : fileList->getRoot()->getChildren()) {
        if (entry->getAttribute("name") != name) continue;
        auto data = std::dynamic_pointer_cast<ByteData>(entry->getObject());
        return data != nullptr ? data->getData() : nullptr;
    }
    return nullptr;
}

bool SecureCrypt::addFile(const std::string& name, const Bytes& data) {
    return addFile(std::optional<std::string>(name), std::make_shared<const Bytes>(data));
}

bool SecureCrypt::addFile(const std::optional<std::string>& name, BytesPtr data) {
    // Without a container the record would overwrite the picture from byte 0 and no list would hold it.
    if (!ready || !name || data == nullptr) return false;
    // The length byte counts the name's bytes, so that names outside ASCII keep later fields in place.
    const int64_t length = static_cast<int64_t>(name->size());
    const int64_t size = static_cast<int64_t>(data->size());
    if (length < 1 || length > 127 || size > INT32_MAX) return false;
    // The room must exceed the record by one byte for the end marker: a 5-byte name with 10 bytes
    // of data takes 20 bytes and needs 21 free.
    if (int64_t{bytes} - used <= 1 + length + 4 + size) return false;
    writeByte(used, static_cast<int32_t>(length));
    used += 1;
    writeString(used, *name);
    used += static_cast<int32_t>(length);
    writeInt(used, static_cast<int32_t>(size));
    used += 4;
    writeBytes(used, *data);
    used += static_cast<int32_t>(size);
    // The marker is written at used without advancing it, so the next record's length byte
    // replaces it.
    writeByte(used, 0);
    if (fileList != nullptr && fileList->getRoot() != nullptr) {
        appendListEntry(*name, data);
        debug("added file " + *name);
    }
    return true;
}

void SecureCrypt::removeFile(int32_t index) {
    const std::vector<int32_t> indices{index};
    removeFiles(&indices);
}

void SecureCrypt::removeFiles(const std::vector<int32_t>* indices) {
    if (indices == nullptr || fileList == nullptr || fileList->getRoot() == nullptr) return;
    const XMLNodePtr root = fileList->getRoot();
    const int32_t count = root->countChildren();
    // Exactly the listed files, whatever the order or repetitions of the indices.
    std::vector<int32_t> doomed;
    for (int32_t index : *indices) {
        if (index >= 0 && index < count) doomed.push_back(index);
    }
    std::sort(doomed.begin(), doomed.end());
    doomed.erase(std::unique(doomed.begin(), doomed.end()), doomed.end());
    if (doomed.empty()) return;

    // These pointers keep the names and data alive when formatData discards the list.
    std::vector<XMLNodePtr> kept;
    int64_t needed = HEADER_SIZE + 1;
    for (int32_t i = 0; i < count; ++i) {
        if (std::binary_search(doomed.begin(), doomed.end(), i)) continue;
        XMLNodePtr entry = root->getChild(i);
        auto data = std::dynamic_pointer_cast<ByteData>(entry->getObject());
        const int64_t nameLength = static_cast<int64_t>(entry->getAttribute("name").value_or("").size());
        // The 5 is the length byte plus the four size bytes, matching what addFile writes.
        needed +=
            5 + nameLength + (data != nullptr && data->getData() != nullptr ? data->getData()->size() : 0);
        kept.push_back(std::move(entry));
    }
    // The kept records and an end marker must fit, or the rewrite would lose a file: change nothing then.
    if (needed > bytes) {
        debug("files not removed: the kept files leave no room for the end marker");
        return;
    }
    // This loop only logs; the removal happens by rewriting the container without these files.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
        const XMLNodePtr removed = root->getChild(*it);
        debug("removed file " + removed->getAttribute("name").value_or("null"));
    }
    // Saved before formatData resets used, as it bounds the clearing at the end.
    const int32_t oldUsed = used;
    formatData();
    for (const XMLNodePtr& entry : kept) {
        auto data = std::dynamic_pointer_cast<ByteData>(entry->getObject());
        // Adding each kept file again rebuilds the pixels, used and the new list together, closing
        // the gaps.
        addFile(entry->getAttribute("name"), data != nullptr && data->getData() != nullptr
                                                 ? data->getData()
                                                 : std::make_shared<const Bytes>());
    }
    // The removed files' bytes would stay readable after the end marker: clear them.
    for (int32_t n = used + 1; n <= oldUsed && n < bytes; ++n) writeByte(n, 0);
}

}  // namespace kavro::util

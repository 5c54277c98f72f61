// SecureCrypt: a list of named files hidden in the lowest 2, 3 or 4 bits of the red, green and blue
// channels of a picture's pixels. The order in which the container's bits are spread over the pixels comes
// from a password, so the files (and the tag that marks the picture as a container) read back only with the
// same password. The alpha channel is never touched.
//
// This hides files; it does not encrypt them. The placement is keyed by an unsalted digest of the password
// and the tag is known, so anyone with the picture can test passwords quickly and the layout can even be
// recovered from the tag alone. Encrypt data that must stay secret before adding it.
//
// Ownership: the container works on the shared picture in place (pixels converted once to 32-bit ARGB when
// opened) and never writes a file; the caller saves the picture in a lossless format
// (ImageManager::saveImage). Stored file data are shared, immutable byte arrays. getFileList hands out the
// live list: callers must not change it.
//
// Threads: no lock; one thread at a time uses a container and its picture.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kavro/gfx/Image.h"
#include "kavro/xml/XMLObject.h"
#include "kavro/xml/XMLTree.h"

namespace kavro::util {

class SecureCrypt {
  public:
    static constexpr int32_t SIX_BITS_PER_PIXEL = 6;
    static constexpr int32_t NINE_BITS_PER_PIXEL = 9;
    static constexpr int32_t TWELVE_BITS_PER_PIXEL = 12;
    static constexpr const char* HEADER = "KAVRO ENCRYPTER:";
    static constexpr int32_t HEADER_SIZE = 16;
    // Largest capacity in bits a container is opened with; bigger pictures give an empty container, since
    // the placement takes 8 bytes of memory per bit.
    static constexpr int64_t MAX_BITS = int64_t{1} << 25;

    using Bytes = std::vector<uint8_t>;
    using BytesPtr = std::shared_ptr<const Bytes>;

    // The data of one stored file, attached to its element of the file list.
    class ByteData : public kavro::xml::XMLObject {
      public:
        explicit ByteData(BytesPtr data) : data(std::move(data)) {}
        // A new ByteData sharing the same (immutable) array.
        std::shared_ptr<kavro::xml::XMLObject> Clone() const override;
        const BytesPtr& getData() const { return data; }

      private:
        BytesPtr data;
    };

    // The picture file loaded with ImageManager::loadImage, then opened as below.
    SecureCrypt(const std::string& file, const std::optional<std::string>& password);
    SecureCrypt(const std::string& file, const std::optional<std::string>& password, int32_t setting);
    // Opens the container in the picture; without a picture or a password it is empty (capacity 0, not
    // ready, no file list).
    SecureCrypt(std::shared_ptr<kavro::gfx::Image> picture, const std::optional<std::string>& password,
                int32_t setting);

    // Writes a new tag and an empty list (files stored before are lost); only with at least 16 bytes.
    void formatData();

    int32_t readBit(int32_t i) const;
    void writeBit(int32_t i, int32_t value);
    int32_t readByte(int32_t n) const;
    void writeByte(int32_t n, int32_t value);
    Bytes readBytes(int32_t start, int32_t count) const;
    void writeBytes(int32_t start, const Bytes& data);
    int32_t readInt(int32_t start) const;
    void writeInt(int32_t start, int32_t value);
    // The raw bytes as a text (names are stored as their UTF-8 bytes).
    std::string readString(int32_t start, int32_t count) const;
    void writeString(int32_t start, const std::string& text);

    // The data of the first listed file of that name; null when there is none or no list.
    BytesPtr readFile(const std::string& name) const;
    // Appends a record; false (nothing written) unless the container is ready, the name has 1 to 127
    // bytes and the record and an end marker fit.
    bool addFile(const std::optional<std::string>& name, BytesPtr data);
    bool addFile(const std::string& name, const Bytes& data);
    void removeFile(int32_t index);
    // Removes the listed files (indices into the list; others are ignored) and packs the rest again right
    // after the tag. The bytes freed at the end are cleared.
    void removeFiles(const std::vector<int32_t>* indices);

    const std::optional<std::string>& getPassword() const { return password; }
    int32_t getRatio() const { return ratio; }
    int32_t getBits() const { return bits; }
    int32_t getBytes() const { return bytes; }
    int32_t getUsed() const { return used; }
    int32_t getWidth() const { return width; }
    int32_t getHeight() const { return height; }
    bool isReady() const { return ready; }
    kavro::xml::XMLTree* getFileList() const { return fileList.get(); }
    const std::shared_ptr<kavro::gfx::Image>& getImage() const { return image; }

  private:
    void open(int32_t setting);
    void place();
    void readList();
    void appendListEntry(const std::string& name, const BytesPtr& data);
    bool physical(int32_t i, int32_t& x, int32_t& y, uint32_t& mask) const;

    std::shared_ptr<kavro::gfx::Image> image;
    std::optional<std::string> password;
    int32_t ratio = SIX_BITS_PER_PIXEL;
    int32_t bits = 0;
    int32_t bytes = 0;
    int32_t used = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<int32_t> encode;
    std::vector<int32_t> decode;
    std::vector<int32_t> transpose;
    std::unique_ptr<kavro::xml::XMLTree> fileList;
    bool ready = false;
};

}  // namespace kavro::util

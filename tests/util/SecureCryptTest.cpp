/*
 * Checks a container of named files hidden in the low colour bits of a picture, with the password
 * deciding where the bits go. A container is opened on a picture, formatData writes a 16-byte tag
 * that makes it ready, and addFile appends records behind the tag. Opening another container on
 * the same picture or its saved PNG reads the file list back from the pixels, which is how most
 * tests prove that a change was really stored. Password and setting must both match for that to
 * work.
 */
#include "kavro/gfx/SecureCrypt.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <numeric>

#include "kavro/gfx/ImageManager.h"
#include "kavro/util/Debugger.h"
#include "kavro/xml/XMLNode.h"

using kavro::gfx::Image;
using kavro::gfx::ImageManager;
using kavro::util::Debugger;
using kavro::util::SecureCrypt;
using Bytes = SecureCrypt::Bytes;

namespace {

// An opaque picture with varied colours, so that changed bits are visible.
std::shared_ptr<Image> carrier(int width, int height, int alpha = 255) {
    // Format_ARGB32 holds colours not multiplied by alpha, so the low bits stay exact even when
    // alpha is below 255.
    QImage pixels(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels.setPixel(x, y, qRgba((x * 37) & 255, (y * 53) & 255, (x ^ y) & 255, alpha));
    return std::make_shared<Image>(pixels, false);
}

// With every colour bit 0 at the start, a 1 found later must have been written by the container.
std::shared_ptr<Image> black(int width, int height) {
    QImage pixels(width, height, QImage::Format_ARGB32);
    pixels.fill(qRgba(0, 0, 0, 255));
    return std::make_shared<Image>(pixels, false);
}

// Values wrap after 255, so ramp(256) holds each byte value once, including 0 and those above 127.
Bytes ramp(size_t size) {
    Bytes data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i);
    return data;
}

// Gives an empty vector both for a missing list and for a list without files; tests that need the
// difference look at getFileList() itself.
std::vector<std::string> names(const SecureCrypt& crypt) {
    std::vector<std::string> result;
    if (crypt.getFileList() == nullptr) return result;
    for (const auto& entry : crypt.getFileList()->getRoot()->getChildren())
        result.push_back(*entry->getAttribute("name"));
    return result;
}

class SecureCryptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        Debugger::setBasePath(dir.path().toStdString() + "/");
    }
    // The temporary directory is deleted with the fixture, so the process-wide base path must not
    // go on pointing to it.
    void TearDown() override { Debugger::setBasePath(std::nullopt); }
    QTemporaryDir dir;
};

TEST_F(SecureCryptTest, CapacityBySetting) {
    struct Case {
        int32_t setting, ratio, bits, bytes;
    };
    // The capacity is pixels times bits per pixel: 100 * 100 * 6 = 60000 bits, or 7500 bytes.
    // Settings 7, -1 and 13 fall back to 6. Settings 4 and 0 also report ratio 6, yet hold only 4
    // and 0 bits per pixel.
    const Case cases[] = {
        {6, 6, 60000, 7500},     {7, 6, 60000, 7500},  {4, 6, 40000, 5000},  {9, 9, 90000, 11250},
        {12, 12, 120000, 15000}, {-1, 6, 60000, 7500}, {13, 6, 60000, 7500}, {0, 6, 0, 0},
    };
    for (const auto& c : cases) {
        SecureCrypt crypt(black(100, 100), std::string("pw"), c.setting);
        EXPECT_EQ(crypt.getRatio(), c.ratio) << c.setting;
        EXPECT_EQ(crypt.getBits(), c.bits) << c.setting;
        EXPECT_EQ(crypt.getBytes(), c.bytes) << c.setting;
        EXPECT_FALSE(crypt.isReady()) << c.setting;
        crypt.formatData();
        EXPECT_EQ(crypt.isReady(), c.bytes >= 16) << c.setting;
    }
    SecureCrypt tiny(black(2, 2), std::string("pw"), 6);
    // 2 * 2 * 6 = 24 bits make 3 bytes, too few for the 16-byte tag, so formatting cannot make it
    // ready.
    EXPECT_EQ(tiny.getBytes(), 3);
    tiny.formatData();
    EXPECT_FALSE(tiny.isReady());

    // Without a picture or a password the capacity is 0: formatting has no effect, and reads give
    // 0 or null.
    SecureCrypt none(std::shared_ptr<Image>(), std::string("pw"), 6);
    SecureCrypt noPassword(black(10, 10), std::nullopt, 6);
    for (SecureCrypt* empty : {&none, &noPassword}) {
        EXPECT_EQ(empty->getBytes(), 0);
        empty->formatData();
        EXPECT_FALSE(empty->isReady());
        EXPECT_EQ(empty->getFileList(), nullptr);
        EXPECT_EQ(empty->readByte(0), 0);
    }
    // Too large to place: an empty container instead of hundreds of megabytes of tables.
    SecureCrypt huge(black(2000, 1500), std::string("pw"), 12);
    // The picture would otherwise offer 2000 * 1500 * 12 = 36000000 bits.
    EXPECT_EQ(huge.getBytes(), 0);
    EXPECT_FALSE(huge.isReady());
}

TEST_F(SecureCryptTest, GoldenPlacement) {
    // SHA-1 of "secret" is e5e9fa1b...: steps 14, 5, 14, 9, 15, 10, 1, 11 place byte 0's bits here.
    struct Bit {
        int x, y, shift, value;
    };
    // Adding up the steps gives bit places 14, 19, 33, 42, 57, 67, 68 and 79. Dividing by 6 gives
    // the pixel, and the remainder picks the bit: 0 and 1 are red's bits 1 and 0, 2 and 3 are
    // green's, then blue's. So 14 is pixel 2, remainder 2: green bit 1. The values are those of
    // 'K' (0x4B), lowest bit first.
    const Bit expected[] = {
        {2, 0, 8 + 1, 1}, {3, 0, 16 + 0, 1}, {5, 0, 8 + 0, 0}, {7, 0, 16 + 1, 1},
        {9, 0, 8 + 0, 0}, {1, 1, 16 + 0, 0}, {1, 1, 8 + 1, 1}, {3, 1, 16 + 0, 0},
    };
    auto picture = black(10, 10);
    SecureCrypt crypt(picture, std::string("secret"), 6);
    crypt.formatData();
    const QImage& pixels = picture->getImage();
    for (size_t k = 0; k < 8; ++k) {
        const auto& bit = expected[k];
        EXPECT_EQ((pixels.pixel(bit.x, bit.y) >> bit.shift) & 1, static_cast<uint32_t>(bit.value))
            << "bit " << k;
    }
    EXPECT_EQ(crypt.readByte(0), 'K');
    EXPECT_EQ(crypt.readString(0, 16), SecureCrypt::HEADER);
    EXPECT_EQ(crypt.getUsed(), 16);
}

TEST_F(SecureCryptTest, RoundTripThroughPngAndWrongKeys) {
    auto picture = carrier(100, 100);
    SecureCrypt crypt(picture, std::string("pässwörd"), 6);
    crypt.formatData();
    const std::string longName(127, 'n');
    ASSERT_TRUE(crypt.addFile("ramp.bin", ramp(256)));
    ASSERT_TRUE(crypt.addFile(longName, Bytes{1, 2, 3}));
    ASSERT_TRUE(crypt.addFile("empty", Bytes{}));
    ASSERT_TRUE(crypt.addFile("grüße.txt", Bytes{'h', 'i'})) << "the length counts the name's bytes";
    // Behind the 16-byte tag, each record costs 5 bytes (one for the name's length, four for the
    // data size) plus the name and the data. The last name has 9 characters but 11 bytes in UTF-8.
    const int32_t used = 16 + (5 + 8 + 256) + (5 + 127 + 3) + (5 + 5 + 0) + (5 + 11 + 2);
    EXPECT_EQ(crypt.getUsed(), used);
    ASSERT_TRUE(ImageManager::saveImage(picture.get(), "carrier.png"));

    // No setting is passed: the default has to open what was written with setting 6.
    SecureCrypt reopened("carrier.png", std::string("pässwörd"));
    ASSERT_TRUE(reopened.isReady());
    EXPECT_EQ(names(reopened), (std::vector<std::string>{"ramp.bin", longName, "empty", "grüße.txt"}));
    EXPECT_EQ(reopened.getUsed(), used);
    ASSERT_NE(reopened.readFile("ramp.bin"), nullptr);
    EXPECT_EQ(*reopened.readFile("ramp.bin"), ramp(256));
    EXPECT_EQ(*reopened.readFile("empty"), Bytes{});
    EXPECT_EQ(*reopened.readFile("grüße.txt"), (Bytes{'h', 'i'}));
    EXPECT_EQ(reopened.getFileList()->getRoot()->getChild(0)->getAttribute("size"), "256");
    EXPECT_EQ(reopened.readFile("missing"), nullptr);

    // One wrong password with the right setting, then the right password with a wrong setting:
    // either mistake alone leaves the tag unread.
    for (const auto& [password, setting] :
         std::vector<std::pair<std::string, int32_t>>{{"password", 6}, {"pässwörd", 9}}) {
        SecureCrypt wrong("carrier.png", password, setting);
        EXPECT_FALSE(wrong.isReady()) << password << setting;
        EXPECT_EQ(wrong.getFileList(), nullptr);
        EXPECT_EQ(wrong.readFile("ramp.bin"), nullptr);
        EXPECT_FALSE(wrong.addFile("x", Bytes{1})) << "no container, nothing written";
    }
}

TEST_F(SecureCryptTest, AddFileLimits) {
    struct Case {
        const char* what;
        std::string name;
        size_t size;
        bool fits;
    };
    // Of 7500 bytes, the tag takes 16 and the record's head and name 5 + 4, which leaves 7475. A
    // file of that size is still refused, so at least one byte stays free behind the last record.
    // Names may have 1 to 127 bytes.
    const Case cases[] = {
        {"largest fit", "abcd", 7474, true},
        {"one byte more", "abcd", 7475, false},
        {"127-byte name", std::string(127, 'x'), 10, true},
        {"128-byte name", std::string(128, 'x'), 10, false},
        {"empty name", "", 10, false},
    };
    for (const auto& c : cases) {
        SecureCrypt crypt(carrier(100, 100), std::string("pw"), 6);
        crypt.formatData();
        EXPECT_EQ(crypt.addFile(c.name, Bytes(c.size, 7)), c.fits) << c.what;
        // A refused file must not move the end of the used part, which stays right behind the tag.
        EXPECT_EQ(crypt.getUsed(), c.fits ? static_cast<int32_t>(16 + 5 + c.name.size() + c.size) : 16)
            << c.what;
    }
    SecureCrypt crypt(carrier(100, 100), std::string("pw"), 6);
    crypt.formatData();
    EXPECT_FALSE(crypt.addFile(std::string("x"), nullptr));
    EXPECT_FALSE(crypt.addFile(std::nullopt, std::make_shared<const Bytes>(Bytes{1})));

    auto picture = carrier(20, 20);
    // A deep copy, because the container writes into the very picture it is given.
    const QImage before = picture->getImage().copy();
    SecureCrypt unformatted(picture, std::string("pw"), 6);
    EXPECT_FALSE(unformatted.addFile("a", Bytes{1, 2, 3}));
    EXPECT_EQ(picture->getImage(), before) << "a container that is not ready leaves the picture alone";
}

TEST_F(SecureCryptTest, OnlyLowBitsChange) {
    struct Case {
        int32_t setting;
        uint32_t kept;  // bits that must not change
    };
    // The masks follow from the bits used in each colour: two for settings 6 and 4 (FC), three for
    // 9 (F8) and four for 12 (F0). Alpha is kept whole in all of them.
    for (const Case c :
         {Case{6, 0xFFFCFCFCu}, Case{9, 0xFFF8F8F8u}, Case{12, 0xFFF0F0F0u}, Case{4, 0xFFFCFCFCu}}) {
        auto picture = carrier(100, 100);
        const QImage before = picture->getImage().copy();
        SecureCrypt crypt(picture, std::string("low"), c.setting);
        crypt.formatData();
        // Tag, record head and name take 25 bytes, so this file leaves just 5 bytes free and
        // nearly the whole capacity gets written.
        ASSERT_TRUE(crypt.addFile("fill", Bytes(static_cast<size_t>(crypt.getBytes() - 30), 0xA5)));
        const QImage& after = picture->getImage();
        int changedPixels = 0;
        for (int i = 0; i < 100 * 100; ++i) {
            const QRgb old = before.pixel(i % 100, i / 100);
            const QRgb now = after.pixel(i % 100, i / 100);
            ASSERT_EQ(old & c.kept, now & c.kept) << "setting " << c.setting << " pixel " << i;
            if (old != now) ++changedPixels;
            // Setting 4 still fills pixels with 6 bits each but stops after 40000: 6666 full
            // pixels, and 4 more bits that use up red and green of pixel 6666.
            if (c.setting == 4 && i >= 6667) {
                ASSERT_EQ(old, now) << "pixel " << i << " lies beyond the capacity";
            }
            if (c.setting == 4 && i == 6666) {
                ASSERT_EQ(old & 0xFFFCFCFFu, now & 0xFFFCFCFFu) << "blue untouched";
            }
        }
        EXPECT_GT(changedPixels, 0);
    }
}

TEST_F(SecureCryptTest, TranslucentCarrierKeepsItsDataThroughPng) {
    // Half the pixels are fully transparent. Their colours carry data too, and would be lost if
    // the picture were multiplied by alpha on its way to the file.
    QImage pixels(40, 40, QImage::Format_ARGB32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            pixels.setPixel(x, y, qRgba(x * 5, y * 5, 99, (x + y) % 2 == 0 ? 0 : 128));
    auto picture = std::make_shared<Image>(pixels, false);
    SecureCrypt crypt(picture, std::string("glass"), 12);
    crypt.formatData();
    ASSERT_TRUE(crypt.addFile("note", ramp(100)));
    ASSERT_TRUE(ImageManager::saveImage(picture.get(), "glass.png"));
    SecureCrypt reopened("glass.png", std::string("glass"), 12);
    ASSERT_TRUE(reopened.isReady());
    ASSERT_NE(reopened.readFile("note"), nullptr);
    EXPECT_EQ(*reopened.readFile("note"), ramp(100));
    // Premultiplied carriers are converted to exact pixels when opened.
    auto premultiplied = std::make_shared<Image>(
        carrier(20, 20)->getImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), false);
    SecureCrypt converted(premultiplied, std::string("x"), 6);
    // The check is on the caller's image, which shows that opening converts it in place.
    EXPECT_EQ(premultiplied->getImage().format(), QImage::Format_ARGB32);
}

TEST_F(SecureCryptTest, RemoveFilesPacksTheRest) {
    auto picture = carrier(100, 100);
    SecureCrypt crypt(picture, std::string("pw"), 6);
    crypt.formatData();
    ASSERT_TRUE(crypt.addFile("A", Bytes(50, 'a')));
    ASSERT_TRUE(crypt.addFile("BB", Bytes(20, 'b')));
    ASSERT_TRUE(crypt.addFile("C", Bytes(30, 'c')));
    const int32_t oldUsed = crypt.getUsed();

    // An index below 0, one past the last file and an empty list each leave the container as it
    // was, as does a null list.
    for (const std::vector<int32_t>& ignored :
         {std::vector<int32_t>{-1}, std::vector<int32_t>{5}, std::vector<int32_t>{}}) {
        crypt.removeFiles(&ignored);
        EXPECT_EQ(names(crypt), (std::vector<std::string>{"A", "BB", "C"}));
    }
    crypt.removeFiles(nullptr);

    const std::vector<int32_t> outer{2, 0, 2};  // any order, repeated: exactly files 0 and 2
    crypt.removeFiles(&outer);
    EXPECT_EQ(names(crypt), (std::vector<std::string>{"BB"}));
    EXPECT_EQ(crypt.getUsed(), 16 + 5 + 2 + 20);
    EXPECT_EQ(crypt.readByte(16), 2) << "the kept record follows the tag";
    EXPECT_EQ(crypt.readString(17, 2), "BB");
    // Everything from the new end (43) up to and including the old end (135) has to read 0, so no
    // part of the removed files or of the moved record's old place remains.
    for (int32_t n = crypt.getUsed(); n <= oldUsed; ++n)
        ASSERT_EQ(crypt.readByte(n), 0) << "freed byte " << n;

    // A second container on the same picture sees only what is in the pixels, not the list the
    // first one holds in memory.
    SecureCrypt reopened(picture, std::string("pw"), 6);
    EXPECT_EQ(names(reopened), (std::vector<std::string>{"BB"}));
    EXPECT_EQ(*reopened.readFile("BB"), Bytes(20, 'b'));
    reopened.removeFile(0);
    EXPECT_TRUE(names(reopened).empty());
    EXPECT_EQ(reopened.getUsed(), 16);
}

TEST_F(SecureCryptTest, DamagedListsAreCutAtTheDamage) {
    struct Case {
        const char* what;
        int32_t offset;  // from the start of the second record
        int32_t value;
        bool isInt;
    };
    // The length byte is signed, so 200 reads as -56. Offset 1 + 1 skips that byte and the
    // one-letter name to reach the size. A size of 637 would end exactly at the capacity of 675,
    // and the last case is one more.
    const Case cases[] = {
        {"negative name length", 0, 200, false},
        {"size past the capacity", 1 + 1, 0x7FFFFFFF, true},
        {"negative size", 1 + 1, -5, true},
        {"size one past the capacity", 1 + 1, 675 - (32 + 1 + 1 + 4) + 1, true},
    };
    for (const auto& c : cases) {
        auto picture = carrier(30, 30);  // 675 bytes
        SecureCrypt crypt(picture, std::string("pw"), 6);
        crypt.formatData();
        ASSERT_TRUE(crypt.addFile("A", Bytes(10, 1)));
        const int32_t second = crypt.getUsed();
        // Tag 16, record head 5, name 1 and data 10 make 32.
        ASSERT_EQ(second, 32);
        ASSERT_TRUE(crypt.addFile("B", Bytes(600, 2)));
        if (c.isInt) {
            crypt.writeInt(second + c.offset, c.value);
        } else {
            crypt.writeByte(second + c.offset, c.value);
        }
        SecureCrypt reopened(picture, std::string("pw"), 6);
        // Damage in a later record does not spoil the container: the records before it stay
        // readable, and the used part ends where the damaged one begins, so the next add
        // overwrites it.
        EXPECT_TRUE(reopened.isReady()) << c.what;
        EXPECT_EQ(names(reopened), (std::vector<std::string>{"A"})) << c.what;
        EXPECT_EQ(reopened.getUsed(), second) << c.what;
        // The container repairs itself on the next add.
        EXPECT_TRUE(reopened.addFile("C", Bytes{3})) << c.what;
        // The new record is far shorter than the 600-byte file it replaces, so the list has to end
        // right after C and not run on into the old bytes.
        SecureCrypt again(picture, std::string("pw"), 6);
        EXPECT_EQ(names(again), (std::vector<std::string>{"A", "C"})) << c.what;
    }
}

TEST_F(SecureCryptTest, BitAndByteAccessOutsideTheCapacity) {
    // formatData is never called here: these low-level calls depend on the capacity and not on the
    // container being ready.
    SecureCrypt crypt(carrier(10, 10), std::string("pw"), 6);  // 600 bits, 75 bytes
    crypt.writeBit(599, 1);
    EXPECT_EQ(crypt.readBit(599), 1);
    crypt.writeBit(599, 2);
    EXPECT_EQ(crypt.readBit(599), 1) << "only 0 and 1 are written";
    crypt.writeBit(600, 1);
    crypt.writeBit(-1, 1);
    EXPECT_EQ(crypt.readBit(600), 0);
    EXPECT_EQ(crypt.readBit(-1), 0);
    crypt.writeByte(75, 9);
    EXPECT_EQ(crypt.readByte(75), 0);
    // Bytes 73 and 74 are the last two inside. The other two are dropped on writing and come back
    // as 0.
    crypt.writeBytes(73, Bytes{1, 2, 3, 4});
    EXPECT_EQ(crypt.readBytes(73, 4), (Bytes{1, 2, 0, 0}));
    crypt.writeInt(10, static_cast<int32_t>(0x80FF0102u));
    EXPECT_EQ(crypt.readInt(10), static_cast<int32_t>(0x80FF0102u))
        << "bytes above 127 do not spread their sign";
    crypt.writeString(20, "hello");
    EXPECT_EQ(crypt.readString(20, 5), "hello");
    EXPECT_EQ(crypt.readBytes(0, -3), Bytes{});
}

}  // namespace

/*
 * Exercises the view state that a TreeObject adds to a tree element: five flags and an icon, their
 * copying, the colour parser and the built-in pictures. The flag tests reduce an object to a Flags
 * value through flagsOf, so that one comparison covers all five flags. The connector pictures are
 * checked against pixel maps that connector() builds from loops, without calling the drawing code
 * under test.
 */
#include "kavro/swing/TreeObject.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "kavro/xml/XMLNode.h"
#include "kavro/xml/XMLTree.h"

namespace kavro::swing {
namespace {

QImage solid(QColor colour) {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The order of the members is the order of the values in the Flags{...} literals below; swapping
// two members would silently change what those literals expect.
struct Flags {
    bool selectable, expandable, selected, expanded, visible;
};

Flags flagsOf(const TreeObject& o) {
    return {o.isSelectable(), o.isExpandable(), o.isSelected(), o.isExpanded(), o.isVisible()};
}

bool operator==(const Flags& a, const Flags& b) {
    return a.selectable == b.selectable && a.expandable == b.expandable && a.selected == b.selected &&
           a.expanded == b.expanded && a.visible == b.visible;
}

TEST(TreeObjectTest, Constructors) {
    const TreeObject plain;
    // The inner parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_TRUE((flagsOf(plain) == Flags{true, false, false, false, true}));
    EXPECT_TRUE(plain.getIcon().isNull());

    // With three arguments the object stays visible; in the four-argument form below, the third
    // value is the visible flag, so false there clears the last flag and not the selected one.
    const TreeObject three(false, true, solid(Qt::red));
    EXPECT_TRUE((flagsOf(three) == Flags{false, true, false, false, true}));
    EXPECT_EQ(three.getIcon(), solid(Qt::red));
    const TreeObject four(true, true, false, QImage());
    EXPECT_TRUE((flagsOf(four) == Flags{true, true, false, false, false}));

    // After the two setters the source differs from a default object in all five flags, so a copy
    // that missed one of them would show up.
    TreeObject source(false, true, false, solid(Qt::blue));
    source.setSelected(true);
    source.setExpanded(true);
    const TreeObject copied(&source);
    EXPECT_TRUE((flagsOf(copied) == Flags{false, true, true, true, false}));
    EXPECT_EQ(copied.getIcon(), solid(Qt::blue));
    const TreeObject fromNone(static_cast<const TreeObject*>(nullptr));
    EXPECT_TRUE((flagsOf(fromNone) == flagsOf(plain)));
}

TEST(TreeObjectTest, SettersAndTogglesIgnoreSelectable) {
    // The object starts neither selectable nor expandable, yet selecting and expanding it must
    // work: those two flags do not guard the setters or toggles.
    TreeObject o(false, false, QImage());
    o.toggleSelected();
    EXPECT_TRUE(o.isSelected());
    o.toggleExpanded();
    o.toggleVisible();
    EXPECT_TRUE(o.isExpanded());
    EXPECT_FALSE(o.isVisible());
    o.setSelectable(true);
    o.setExpandable(true);
    o.setSelected(false);
    o.setExpanded(false);
    o.setVisible(true);
    o.setIcon(solid(Qt::green));
    EXPECT_TRUE((flagsOf(o) == Flags{true, true, false, false, true}));
    EXPECT_EQ(o.getIcon(), solid(Qt::green));
}

TEST(TreeObjectTest, CloneIsIndependentAndCopiesOfElementsCarryOne) {
    auto element = std::make_shared<kavro::xml::XMLNode>("e");
    auto object = std::make_shared<TreeObject>(true, true, solid(Qt::red));
    object->setExpanded(true);
    element->setObject(object);

    // Copying an element must clone the attached object, not share it. The pointers differ, the
    // state is equal, and collapsing the copy leaves the original expanded.
    const kavro::xml::XMLNode copy(*element);
    TreeObject* copied = TreeObject::of(copy);
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(copied, object.get());
    EXPECT_TRUE(copied->isExpanded());
    EXPECT_EQ(copied->getIcon(), solid(Qt::red));
    copied->setExpanded(false);
    EXPECT_TRUE(object->isExpanded());

    // Clone() returns the base type XMLObject, so the cast also proves that the clone is still a
    // TreeObject.
    auto clone = std::dynamic_pointer_cast<TreeObject>(object->Clone());
    ASSERT_NE(clone, nullptr);
    clone->toggleSelected();
    EXPECT_FALSE(object->isSelected());

    EXPECT_EQ(TreeObject::of(kavro::xml::XMLNodePtr()), nullptr);
    EXPECT_EQ(TreeObject::of(kavro::xml::XMLNode("bare")), nullptr);
}

TEST(TreeObjectTest, ParseColor) {
    struct Case {
        const char* text;
        std::optional<QColor> colour;
        bool printsLine;
    };
    // A part that is not an optional sign followed by digits prints a line, as in "1,,3". A wrong
    // number of parts or a value outside 0 to 255 is refused silently, even when it is too long
    // for an integer. Leading zeros stay decimal, so 007 is 7, and -0 counts as 0.
    const Case cases[] = {
        {"1,2,3", QColor(1, 2, 3), false},
        {"0,0,0", QColor(0, 0, 0), false},
        {"255,255,255", QColor(255, 255, 255), false},
        {"007,8,9", QColor(7, 8, 9), false},
        {"+5,+0,+255", QColor(5, 0, 255), false},
        {"-0,0,-0", QColor(0, 0, 0), false},
        {"+256,0,0", std::nullopt, false},
        {"99999999999999999999999,0,0", std::nullopt, false},
        {"+-1,0,0", std::nullopt, true},
        {"+,0,0", std::nullopt, true},
        {"0x1,0,0", std::nullopt, true},
        {"1,2", std::nullopt, false},
        {"1,2,3,4", std::nullopt, false},
        {"1,2,3,", std::nullopt, false},
        {"", std::nullopt, false},
        {"256,0,0", std::nullopt, false},
        {"-1,0,0", std::nullopt, false},
        {"99999999999,0,0", std::nullopt, false},
        {" 1,2,3", std::nullopt, true},
        {"1,2 ,3", std::nullopt, true},
        {"a,b,c", std::nullopt, true},
        {"1,,3", std::nullopt, true},
        {"1.5,2,3", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        testing::internal::CaptureStdout();
        const std::optional<QColor> colour = TreeObject::parseColor(c.text);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(colour, c.colour);
        if (c.printsLine) {
            EXPECT_FALSE(printed.empty());
            // The first line break must be the last character, which means exactly one line was
            // printed.
            EXPECT_EQ(printed.find('\n'), printed.size() - 1);
        } else {
            EXPECT_EQ(printed, "");
        }
    }
}

TEST(TreeObjectTest, ClassPicturesAreOpaqueAndSixteenSquare) {
    std::vector<QImage> all = {TreeObject::MODULE_ICON(),   TreeObject::TARGET_ICON(),
                               TreeObject::TARGET_FOLDER(), TreeObject::DEVELOP_LINK(),
                               TreeObject::RELEASE_LINK(),  TreeObject::DEPEND_LINK()};
    for (const QImage& icon : TreeObject::FOLDER_ICONS()) all.push_back(icon);
    for (const QImage& icon : TreeObject::SWITCH_ICONS()) all.push_back(icon);
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(all[i].size(), QSize(16, 16));
        EXPECT_FALSE(all[i].hasAlphaChannel());
        bool drawn = false;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) drawn |= all[i].pixelColor(x, y) != QColor(Qt::white);
        EXPECT_TRUE(drawn);
        // Each picture is compared with those before it, so every pair is compared once and no two
        // pictures may be alike.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(all[i], all[j]) << j;
    }
    // Built once: the same picture on every call.
    EXPECT_EQ(&TreeObject::FOLDER_ICONS(), &TreeObject::FOLDER_ICONS());
}

// Expected connector pixels, written out from the look of each picture.
using Pixels = std::map<std::pair<int, int>, QColor>;

// Gives the non-white pixels of one connector picture. 0 is a corner, 1 a tee and 6 a plain
// vertical line. 2 to 5 hold a square with a sign in it: plus for 2 and 3, minus for 4 and 5. 3
// and 5 also continue the line below the square.
Pixels connector(int index) {
    const QColor grey(159, 159, 159);
    const QColor dark(95, 95, 95);
    Pixels p;
    // Lines are dotted, one pixel in two: column(0, 8) sets y 0, 2, 4, 6 and 8 at x 4, and
    // branch(4) sets x 4 to 14 at y 8.
    auto column = [&](int from, int to) {
        for (int y = from; y <= to; y += 2) p[{4, y}] = grey;
    };
    auto branch = [&](int from) {
        for (int x = from; x <= 14; x += 2) p[{x, 8}] = grey;
    };
    switch (index) {
        case 0:
            column(0, 8);
            branch(4);
            break;
        case 1:
            column(0, 14);
            branch(4);
            break;
        case 6:
            column(0, 14);
            break;
        default: {
            column(0, 2);
            // Draws the four sides of the square in one pass: rows 4 and 12, and columns 0 and 8.
            for (int i = 0; i <= 8; ++i) {
                p[{i, 4}] = p[{i, 12}] = grey;
                p[{0, 4 + i}] = p[{8, 4 + i}] = grey;
            }
            for (int x = 2; x <= 6; ++x) p[{x, 8}] = dark;
            if (index == 2 || index == 3)
                for (int y = 6; y <= 10; ++y) p[{4, y}] = dark;
            // The square ends at x 8, so the branch starts at 10 and sets 10, 12 and 14.
            branch(10);
            if (index == 3 || index == 5) p[{4, 14}] = grey;
        }
    }
    return p;
}

TEST(TreeObjectTest, ConnectorPicturesPixelByPixel) {
    for (int index = 0; index < 7; ++index) {
        const QImage& icon = TreeObject::SWITCH_ICONS()[index];
        const Pixels expected = connector(index);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                const auto found = expected.find({x, y});
                // A pixel missing from the map has to be white, so a stray dot fails just like a
                // missing one.
                const QColor want = found == expected.end() ? QColor(Qt::white) : found->second;
                ASSERT_EQ(icon.pixelColor(x, y), want) << "icon " << index << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace kavro::swing

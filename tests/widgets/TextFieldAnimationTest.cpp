// Text field: filters, the text rule, editing keys, selection, echo, caret placement by the mouse and the
// caret and selection it draws.
#include <gtest/gtest.h>

#include <functional>

#include "WidgetTestSupport.h"
#include "kavro/gfx/FontManager.h"
#include "kavro/gfx/animations/TextFieldAnimation.h"
#include "kavro/gfx/animations/TextListener.h"

using namespace widgettest;
using kavro::gfx::FontManager;
using kavro::gfx::animations::TextEvent;
using kavro::gfx::animations::TextFieldAnimation;
using kavro::gfx::animations::TextListener;

namespace {

// Counts the text events and keeps the id of the last one, so a test can tell that the listener
// was told even when the text itself stayed the same.
struct TextSpy : TextListener {
    void textValueChanged(const TextEvent& event) override {
        ++count;
        lastId = event.getID();
    }
    int count = 0;
    int lastId = 0;
};

constexpr int SHIFT = InputEvent::SHIFT_DOWN_MASK;
constexpr int CTRL = InputEvent::CTRL_DOWN_MASK;
constexpr int ALT = InputEvent::ALT_DOWN_MASK;

// A picture of three 10 x 40 columns; a monospaced font; the field's inner rectangle holds at most five
// characters (its width is five advances plus one). The field lies at (0, 0).
class TextFieldTest : public ::testing::Test {
  public:
    TempDir dir;
    // Members are initialised in the order they are declared: dir has to exist before path is
    // written into it, and mono before cw is measured with it.
    std::string path = writeStrip(dir, "field.png", 3, 1, 10, 40);
    QFont mono = FontManager::createFont("DejaVu Sans Mono", FontManager::PLAIN, 10);
    int cw = FontManager::getCharWidth(&mono, U'a');
    // The field gets recorder and texts as raw pointers. Both are declared ahead of env and field,
    // so they are destroyed after them and the pointers stay valid through teardown.
    Recorder recorder;
    TextSpy texts;
    Engine env;
    SoundSpy sounds;
    std::shared_ptr<TextFieldAnimation> field;

    void SetUp() override {
        // The mouse tests aim one pixel inside the left or right half of a character, which works
        // only if a character is wider than two pixels.
        ASSERT_GT(cw, 2);
        // Two narrow and two wide letters must measure exactly four advances. A proportional
        // substitute font would make every position computed from cw wrong, so the test stops here
        // instead.
        ASSERT_EQ(FontManager::getStringWidth(&mono, "iiWW"), 4 * cw);
        // The 30 covers the side margins of 15 pixels each and leaves 5 * cw + 1 inside. With cw =
        // 6 the field is 61 wide and 31 remain for text: five characters take 30, a sixth would
        // need 36.
        field = std::make_shared<TextFieldAnimation>(path, 0, 0, 5 * cw + 1 + 30, &recorder);
        field->setFont(mono);
        field->setTextListener(&texts);
        field->setActionCommand("done");
        env.add(field);
        // Keys sent through env name no target, so the field has to own the focus. The drawing
        // tests need it too, because the caret shows only while the field is active.
        env.engine.requestFocus(field);
    }
    // Sends one key press for each character. The letters a to z get their own key code, 'c'
    // giving VK_A + 2; anything else goes out as VK_UNDEFINED and is told apart by its character
    // alone.
    void type(const std::u16string& keys, int modifiers = 0) {
        for (char16_t c : keys) {
            int code = (c >= u'a' && c <= u'z') ? KeyEvent::VK_A + (c - u'a') : KeyEvent::VK_UNDEFINED;
            env.key(code, c, modifiers);
        }
    }
    // Keeps "no text" apart from an empty text, since the field treats the two as different
    // states.
    std::string text() { return field->getText() ? field->getText()->toStdString() : "<none>"; }
};

TEST_F(TextFieldTest, Construction) {
    EXPECT_EQ(field->getBounds(), QRect(0, 0, 5 * cw + 31, 40));
    // The picture's height of 40 less a margin of 12 above and below leaves 16.
    EXPECT_EQ(field->getInnerBounds(), QRect(15, 12, 5 * cw + 1, 16));
    EXPECT_EQ(field->getName(), std::optional<std::string>("TextFieldAnimation"));
    EXPECT_EQ(field->getCaretColor(), QColor(255, 191, 0));
    EXPECT_EQ(field->getSelectionColor(), QColor(255, 191, 0, 63));
    EXPECT_EQ(field->getSelectionIndex(), -1);
    EXPECT_EQ(field->getText(), std::nullopt);
    // The requested width of 10 comes out as 30, the width of the three 10-pixel columns. Built
    // with a null listener, this field is not enabled.
    auto fresh = std::make_shared<TextFieldAnimation>(path, 3, 4, 10, nullptr);
    EXPECT_EQ(fresh->getBounds(), QRect(3, 4, 30, 40));
    EXPECT_EQ(fresh->getColor(), QColor(255, 255, 255));
    EXPECT_EQ(fresh->getFont(), TextFieldAnimation::DEFAULT_FONT());
    EXPECT_FALSE(fresh->isEnabled());
    // The two margins are judged separately: -1 is refused and 15 stays, while 2 is taken. That
    // leaves 30 - 2 * 15 = 0 by 40 - 2 * 2 = 36.
    fresh->setMargin(-1, 2);
    EXPECT_EQ(fresh->getInnerBounds(), QRect(15, 2, 0, 36));
    // The new width counts, 50 - 30 = 20, but the height of 1 does not: the inner height is still
    // worked out from 40.
    fresh->setBounds(0, 0, 50, 1);
    EXPECT_EQ(fresh->getInnerBounds(), QRect(15, 2, 20, 36));
}

TEST_F(TextFieldTest, AcceptanceTable) {
    // The three flags are the filter settings for a row, and taken says whether the field accepts
    // the character under them. The limited filter drops '~' but keeps digits, and it does not
    // stop Cyrillic letters once those are switched on.
    const struct {
        char16_t c;
        bool limited, cyrillic, universal, taken;
    } cases[] = {
        {u'a', false, false, false, true},       {u'~', false, false, false, true},
        {u'\u00A7', false, false, false, true},  {u'\u00BD', false, false, false, true},
        {u'\u00E9', false, false, false, false}, {u'\u0416', false, false, false, false},
        {u'\u00E9', false, true, false, true},   {u'\u0416', false, true, false, true},
        {u'\u2116', false, true, false, true},   {u'\u20AC', false, true, false, true},
        {u'~', true, false, false, false},       {u'7', true, false, false, true},
        {u'\u0416', true, true, false, true},    {u'\u4E2D', false, false, true, true},
        {u'\u001F', false, false, true, false},  {u'\uFFFF', false, false, true, false},
    };
    for (const auto& c : cases) {
        // Each row starts without text, so having a text afterwards can only come from this row's
        // key.
        field->setText(std::nullopt);
        field->setLimited(c.limited);
        field->setCyrillic(c.cyrillic);
        field->setUniversal(c.universal);
        env.key(KeyEvent::VK_UNDEFINED, c.c);
        EXPECT_EQ(field->getText().has_value(), c.taken) << int(c.c);
    }
    EXPECT_EQ(TextFieldAnimation::CYRILLIC.size(), 68u);
    for (char16_t c = 0x410; c <= 0x44F; ++c) EXPECT_TRUE(TextFieldAnimation::isCyrillic(c, true)) << int(c);
    for (char16_t c : {u'\u0401', u'\u0451'}) EXPECT_TRUE(TextFieldAnimation::isCyrillic(c, true));
    // The second argument switches the filter itself: with false, even a Cyrillic letter is turned
    // down.
    EXPECT_FALSE(TextFieldAnimation::isCyrillic(u'\u0416', false));
    // The counter is wider than char16_t on purpose. A 16-bit counter would wrap from 0xFFFF to 0
    // and the loop would never end. ASSERT stops at the first mismatch instead of reporting
    // thousands.
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        ASSERT_EQ(TextFieldAnimation::isUniversal(static_cast<char16_t>(c), true), c >= 32 && c <= 65534)
            << c;
    }
    // For whole strings, a missing one fails and an empty one passes; otherwise a single character
    // outside the set is enough to fail it.
    EXPECT_FALSE(TextFieldAnimation::isEnglish(std::optional<QString>()));
    EXPECT_TRUE(TextFieldAnimation::isEnglish(QString()));
    EXPECT_TRUE(TextFieldAnimation::isEnglish(QString("a~ ")));
    EXPECT_FALSE(TextFieldAnimation::isEnglish(QString::fromUtf16(u"a\u00E9")));
    EXPECT_TRUE(TextFieldAnimation::isCyrillic(QString::fromUtf16(u"a\u00E9\u0416")));
    EXPECT_FALSE(TextFieldAnimation::isUniversal(QString::fromUtf16(u"a\uFFFF")));
}

TEST_F(TextFieldTest, FullFieldRefusesButStillSoundsAndTells) {
    type(u"abcde");
    EXPECT_EQ(text(), "abcde");
    EXPECT_EQ(field->getCaretIndex(), 5);
    // A baseline, so that the check below counts only what the refused key adds; moving the caret
    // must not add an event either.
    int told = texts.count;
    field->setCaretIndex(2);
    // A sixth character does not fit, so text and caret stay as they are, yet the listener is told
    // once more and the typing sound plays.
    type(u"x");
    EXPECT_EQ(text(), "abcde");
    EXPECT_EQ(field->getCaretIndex(), 2);
    EXPECT_EQ(texts.count, told + 1);
    EXPECT_EQ(texts.lastId, 900);
    // Five accepted keys and the refused one.
    EXPECT_EQ(sounds.take(), "typed,typed,typed,typed,typed,typed");
}

TEST_F(TextFieldTest, TextRule) {
    field->setText(QString("abc"));
    field->setCaretIndex(3);
    field->setSelectionIndex(1);
    int told = texts.count;
    // Seven characters need 7 * cw and only 5 * cw + 1 is there. The old text stays, but the
    // selection is dropped and the listener is told all the same.
    field->setText(QString("abcdefg"));  // too wide: refused
    EXPECT_EQ(text(), "abc");
    EXPECT_EQ(field->getSelectionIndex(), -1);
    EXPECT_EQ(texts.count, told + 1);
    // The caret stood at 3 and is pulled back to the new length of 1.
    field->setText(QString("x"));
    EXPECT_EQ(field->getCaretIndex(), 1);
    // An empty string is kept as a text of length 0 and is not turned into "no text".
    field->setText(QString(""));
    ASSERT_TRUE(field->getText().has_value());
    EXPECT_EQ(field->getCaretIndex(), 0);
    field->setText(std::nullopt);
    EXPECT_FALSE(field->getEcho().has_value());
    field->setCaretIndex(0);  // ignored without text
    field->setText(QString("abcd"));
    // The caret may stand at 0 to 4 in a text of four characters. 5 is ignored, not cut down to 4,
    // so the caret stays at 0.
    field->setCaretIndex(5);
    EXPECT_EQ(field->getCaretIndex(), 0);
    field->setCaretIndex(4);
    EXPECT_EQ(field->getCaretIndex(), 4);
    field->setSelectionIndex(3);
    EXPECT_EQ(field->getSelectionIndex(), 3);
    // An index out of range clears the selection; the earlier anchor of 3 does not survive.
    field->setSelectionIndex(4);  // only below the length
    EXPECT_EQ(field->getSelectionIndex(), -1);
}

TEST_F(TextFieldTest, EditingTable) {
    // A selection is the range between anchor and caret in either order: caret 1 with anchor 3 and
    // caret 3 with anchor 1 both remove "bc" from "abcd" and leave the caret at 1. Removing the
    // last character, or pressing either deleting key on an empty text, ends in no text at all.
    // Ctrl alone types nothing, while Ctrl with Alt does, so Ctrl+Alt+A first selects "abc" and
    // then replaces it with "a".
    const struct {
        const char* what;
        const char* start;  // "<none>" for no text
        int caret;
        // The selection index set before the keys; -1 means nothing is selected.
        int anchor;
        std::function<void(TextFieldTest&)> keys;
        const char* text;
        int caretAfter;
        // The sounds expected from the row's keys, joined by commas. Backspace with nothing to
        // remove still sounds, except when there is no text at all.
        const char* played;
    } cases[] = {
        {"backspace at the end", "abc", 3, -1, [](TextFieldTest& t) { t.env.key(8); }, "ab", 2, "typed"},
        {"backspace inside", "abc", 2, -1, [](TextFieldTest& t) { t.env.key(8); }, "ac", 1, "typed"},
        {"backspace at 0", "abc", 0, -1, [](TextFieldTest& t) { t.env.key(8); }, "abc", 0, "typed"},
        {"backspace the only character", "a", 1, -1, [](TextFieldTest& t) { t.env.key(8); }, "<none>", 0,
         "typed"},
        {"backspace on empty", "", 0, -1, [](TextFieldTest& t) { t.env.key(8); }, "<none>", 0, "typed"},
        {"backspace on none", "<none>", 0, -1, [](TextFieldTest& t) { t.env.key(8); }, "<none>", 0, ""},
        {"backspace a selection", "abcd", 1, 3, [](TextFieldTest& t) { t.env.key(8); }, "ad", 1, "typed"},
        {"delete at the end", "abc", 3, -1, [](TextFieldTest& t) { t.env.key(127); }, "abc", 3, "typed"},
        {"delete on empty", "", 0, -1, [](TextFieldTest& t) { t.env.key(127); }, "<none>", 0, "typed"},
        {"ctrl+backspace acts as backspace", "abc", 3, -1,
         [](TextFieldTest& t) { t.env.key(8, KeyEvent::CHAR_UNDEFINED, CTRL | ALT); }, "ab", 2, "typed"},
        {"ctrl+shift+left still selects", "abc", 3, -1,
         [](TextFieldTest& t) {
             // The caret goes from 3 to 2 and leaves the anchor at 3, so the x typed next replaces
             // the "c".
             t.env.key(KeyEvent::VK_LEFT, KeyEvent::CHAR_UNDEFINED, CTRL | SHIFT);
             t.type(u"x");
         },
         "abx", 3, "typed"},
        {"delete inside", "abc", 1, -1, [](TextFieldTest& t) { t.env.key(127); }, "ac", 1, "typed"},
        {"delete the only character", "a", 0, -1, [](TextFieldTest& t) { t.env.key(127); }, "<none>", 0,
         "typed"},
        {"delete a selection left", "abcd", 3, 1, [](TextFieldTest& t) { t.env.key(127); }, "ad", 1, "typed"},
        {"type over a selection", "abcd", 0, 2, [](TextFieldTest& t) { t.type(u"x"); }, "xcd", 1, "typed"},
        {"ctrl+a then type", "abcd", 2, -1,
         [](TextFieldTest& t) {
             // Selects all four characters without a sound; the one "typed" in this row belongs to
             // the x.
             t.env.key(KeyEvent::VK_A, u'a', CTRL);
             t.type(u"x");
         },
         "x", 1, "typed"},
        {"ctrl+v types nothing", "ab", 2, -1, [](TextFieldTest& t) { t.env.key(KeyEvent::VK_V, u'v', CTRL); },
         "ab", 2, ""},
        {"ctrl+alt types", "ab", 2, -1,
         [](TextFieldTest& t) { t.env.key(KeyEvent::VK_A + 16, u'q', CTRL | ALT); }, "abq", 3, "typed"},
        {"ctrl+alt+a selects then types", "abc", 1, -1,
         [](TextFieldTest& t) { t.env.key(KeyEvent::VK_A, u'a', CTRL | ALT); }, "a", 1, "typed"},
        {"home and end", "abc", 1, -1,
         [](TextFieldTest& t) {
             // The caret runs 3, 2, 1, 0 and ends at 1, and none of these moves makes a sound.
             t.env.key(KeyEvent::VK_END);
             t.env.key(KeyEvent::VK_LEFT);
             t.env.key(KeyEvent::VK_KP_LEFT);
             t.env.key(KeyEvent::VK_HOME);
             t.env.key(KeyEvent::VK_RIGHT);
         },
         "abc", 1, ""},
        {"keys released do nothing", "abc", 1, -1,
         [](TextFieldTest& t) { t.env.key(8, 0, 0, KeyEvent::KEY_RELEASED); }, "abc", 1, ""},
        {"shift alone", "abc", 1, -1,
         [](TextFieldTest& t) { t.env.key(KeyEvent::VK_SHIFT, KeyEvent::CHAR_UNDEFINED, SHIFT); }, "abc", 1,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string start = c.start;
        field->setText(start == "<none>" ? std::nullopt
                                         : std::optional<QString>(QString::fromStdString(start)));
        // The text has to be set first, because caret and anchor are checked against its length.
        field->setCaretIndex(c.caret);
        field->setSelectionIndex(c.anchor);
        // Throws away sounds left from earlier, so the row is compared only with its own.
        sounds.take();
        c.keys(*this);
        EXPECT_EQ(text(), c.text);
        EXPECT_EQ(field->getCaretIndex(), c.caretAfter);
        EXPECT_EQ(sounds.take(), c.played);
    }
}

TEST_F(TextFieldTest, ShiftArrowsSelectAndPlainArrowsClear) {
    field->setText(QString("abcde"));
    field->setCaretIndex(1);
    // The first shifted step puts the anchor where the caret was, at 1, and the later ones leave
    // it there while the caret moves on to 4.
    for (int i = 0; i < 3; ++i) env.key(KeyEvent::VK_RIGHT, KeyEvent::CHAR_UNDEFINED, SHIFT);
    EXPECT_EQ(field->getSelectionIndex(), 1);
    EXPECT_EQ(field->getCaretIndex(), 4);
    // A plain arrow clears the selection and still moves one step from the caret, 4 to 3; it does
    // not jump to the other end of the selection at 1.
    env.key(KeyEvent::VK_LEFT);
    EXPECT_EQ(field->getSelectionIndex(), -1);
    EXPECT_EQ(field->getCaretIndex(), 3);
    env.key(KeyEvent::VK_HOME, KeyEvent::CHAR_UNDEFINED, SHIFT);
    EXPECT_EQ(field->getSelectionIndex(), 3);
    // Escape clears the selection and also sends the first of the three commands checked below.
    env.key(KeyEvent::VK_ESCAPE);
    EXPECT_EQ(field->getSelectionIndex(), -1);
    env.key(KeyEvent::VK_ENTER);
    env.key(KeyEvent::VK_TAB, u'\t', SHIFT);
    // ASSERT, because the lines below index into the list and would read past its end if a command
    // were missing.
    ASSERT_EQ(recorder.commands.size(), 3u);
    EXPECT_EQ(recorder.commands[0], "FOCUS_TRAVERSE_ESCAPE");
    EXPECT_EQ(recorder.commands[1], "done");
    EXPECT_EQ(recorder.commands[2], "FOCUS_TRAVERSE_BACKWARD");
    // Escape and Tab sound "tab" and Enter sounds "click"; the arrows and Home added nothing.
    EXPECT_EQ(sounds.take(), "tab,click,tab");
}

// Being disabled only holds back the action command: typing still changes the text, and Enter
// still clicks.
TEST_F(TextFieldTest, DisabledFieldStillEdits) {
    field->setEnabled(false);
    type(u"ab");
    env.key(KeyEvent::VK_ENTER);
    EXPECT_EQ(text(), "ab");
    EXPECT_TRUE(recorder.commands.empty());
    EXPECT_EQ(sounds.take(), "typed,typed,click");
}

TEST_F(TextFieldTest, KeyDiagnosticsAndEcho) {
    CapturedDiagnostics log(kavro::util::Debugger::FLOOD);
    type(u"a");
    // Shift alone carries CHAR_UNDEFINED, which is written with its number, 65535.
    env.key(KeyEvent::VK_SHIFT, KeyEvent::CHAR_UNDEFINED, SHIFT);
    env.key(KeyEvent::VK_UNDEFINED, u'\u00E9');  // refused, still written
    EXPECT_EQ(log.count("Key pressed: a (97)"), 1);
    EXPECT_EQ(log.count(" (65535)"), 1);
    // The diagnostics are in UTF-8, so U+00E9 appears as two bytes followed by its number 233. The
    // space after \xA9 also ends the hex escape, which would otherwise take in any hex digit that
    // followed.
    EXPECT_EQ(log.count("Key pressed: \xC3\xA9 (233)"), 1);
    field->setEchoChar(u'*');
    EXPECT_EQ(field->getEcho(), QString("*"));
    // With an echo character set, the real text goes on growing underneath, but typed keys are no
    // longer written to the diagnostics, which would give the hidden text away.
    type(u"bc");
    EXPECT_EQ(text(), "abc");
    EXPECT_EQ(field->getEcho(), QString("***"));
    EXPECT_EQ(log.count("Key pressed: b"), 0);
    field->setEchoChar(std::nullopt);
    EXPECT_EQ(field->getEcho(), QString("abc"));
}

TEST_F(TextFieldTest, EchoNeverKeepsThePlainText) {
    // A proportional font is needed here: seven narrow letters have to fit where seven wide ones
    // do not, which cannot happen in the fixture's monospaced font.
    field->setFont(FontManager::createFont("SansSerif", FontManager::PLAIN, 10));
    field->setText(QString("iiiiiii"));
    // Without this the test could pass for the wrong reason, with the text refused before any
    // masking took place.
    ASSERT_EQ(text(), "iiiiiii");
    field->setEchoChar(u'W');  // the masked form is wider than the field
    // The mask keeps one character for each one typed, even though it is too wide to be accepted
    // as a text.
    EXPECT_EQ(field->getEcho(), QString("WWWWWWW"));
    EXPECT_EQ(text(), "iiiiiii");
}

// A click puts the caret before or after a character, depending on which half is hit. Characters
// from the caret on are drawn 2 pixels further right to make room for its bar, so the starting
// caret changes the result. With cw = 6 and the caret at 0, x = 30 is 13 pixels into the text, the
// left half of character 2 (12 to 17), and gives 2; x = 34 is pixel 17 and gives 3.
TEST_F(TextFieldTest, ClickPlacesTheCaret) {
    field->setText(QString("abcde"));
    const int ix = 15;
    const struct {
        int caretBefore;
        int x;
        // Heights 12 to 28 are accepted, both ends included; at 11 and 29 the caret stays put.
        // Sideways there is no such limit: clicks beyond the inner rectangle go to the nearer end.
        int y;
        int caretAfter;
    } cases[] = {
        {0, ix + 2 + 2 * cw + 1, 20, 2},  // left half of character 2 (drawn 2 further right)
        {0, ix + 2 + 3 * cw - 1, 20, 3},  // right half
        {4, ix + 2 * cw + 1, 20, 2},      // left of the caret: no shift
        {4, ix + 5 * cw + 2, 20, 5},      // beyond the text: the end
        {3, 5, 20, 0},                    // left of the inner rectangle
        {3, ix + 5 * cw + 10, 20, 5},     // right of the inner rectangle
        {3, ix + cw, 11, 3},              // above the band
        {3, ix + cw, 29, 3},              // below it
        {0, ix + 2 + cw / 4, 12, 0},      // first pixel row of the band
        {3, ix + cw / 2, 28, 1},          // last pixel row; right half of character 0
    };
    for (const auto& c : cases) {
        field->setCaretIndex(c.caretBefore);
        env.press(c.x, c.y);
        // Lets go of the button, so the next row starts with a fresh press.
        env.release(c.x, c.y);
        EXPECT_EQ(field->getCaretIndex(), c.caretAfter) << c.x << "," << c.y;
    }
}

TEST_F(TextFieldTest, ShiftClickAndDragSelect) {
    field->setText(QString("abcde"));
    field->setCaretIndex(1);
    // The caret at 1 shifts the characters behind it by 2. With cw = 6, x = 40 is pixel 23 of the
    // text, the right half of character 3, so the caret lands at 4 and its old place becomes the
    // anchor.
    env.press(15 + 4 * cw + 1, 20, MouseEvent::BUTTON1, SHIFT);
    EXPECT_EQ(field->getSelectionIndex(), 1);
    EXPECT_EQ(field->getCaretIndex(), 4);
    env.release(0, 0);
    env.press(15 + 2, 20);  // a plain click clears the selection
    EXPECT_EQ(field->getSelectionIndex(), -1);
    EXPECT_EQ(field->getCaretIndex(), 0);
    // The button is still down from the press above. The anchor stays where that press put the
    // caret, at 0, and the drag moves only the caret.
    env.drag(15 + 2 + 3 * cw + 1, 20);
    EXPECT_EQ(field->getSelectionIndex(), 0);
    EXPECT_EQ(field->getCaretIndex(), 3);
    env.release(15 + 2 + 3 * cw + 1, 20);
    env.drag(15 + 2, 20);  // no longer held
    EXPECT_EQ(field->getCaretIndex(), 3);
    field->setText(std::nullopt);
    env.press(20, 20);  // without text the press is ignored and nothing is held
    field->setText(QString("ab"));
    env.drag(20, 20);
    EXPECT_EQ(field->getSelectionIndex(), -1);
}

TEST_F(TextFieldTest, CaretAndSelectionDrawing) {
    const QColor caret(255, 191, 0);
    // The colour of the picture's middle column, which lies behind the text. A pixel that still
    // has it was covered by neither caret nor highlight.
    const QColor middle = cellColor(1, 0);
    const int ix = 15;
    const int iy = 12;
    field->setText(QString("abc"));
    field->setCaretIndex(0);
    QImage image = render(*field, field->getWidth(), 40);
    // The bar is 2 pixels wide and fills the inner height of 16, rows iy to iy + 15.
    EXPECT_EQ(image.pixelColor(ix, iy), caret);
    EXPECT_EQ(image.pixelColor(ix + 1, iy + 15), caret);
    EXPECT_EQ(image.pixelColor(ix + 2, iy), middle);
    field->setCaretIndex(3);
    image = render(*field, field->getWidth(), 40);
    EXPECT_EQ(image.pixelColor(ix, iy), middle);
    EXPECT_EQ(image.pixelColor(ix + 3 * cw, iy), caret);
    env.key(KeyEvent::VK_A, u'a', CTRL);  // anchor 0, caret at the end: highlight over the whole text
    image = render(*field, field->getWidth(), 40);
    // The highlight is translucent and blends with the picture, so the test asks only that the
    // pixel has changed, not for an exact colour.
    EXPECT_NE(image.pixelColor(ix, iy), middle);
    EXPECT_NE(image.pixelColor(ix + 3 * cw - 1, iy), middle);
    EXPECT_EQ(image.pixelColor(ix + 3 * cw + 2, iy), middle);
    // Caret inside: the text left of the caret at x, the bar behind it, the rest 2 pixels further right;
    // an anchor right of the caret lights the characters up to it there, one left of it those from it.
    field->setText(QString("abcde"));
    field->setCaretIndex(1);
    // With cw = 6 the bar covers x = 21 and 22, and characters 1 to 3 are lit from 23 to 40. 41 is
    // the first plain pixel again.
    field->setSelectionIndex(4);
    image = render(*field, field->getWidth(), 40);
    EXPECT_EQ(image.pixelColor(ix + cw - 1, iy), middle);
    EXPECT_EQ(image.pixelColor(ix + cw, iy), caret);
    EXPECT_EQ(image.pixelColor(ix + cw + 1, iy), caret);
    for (int x : {ix + cw + 2, ix + 4 * cw + 1}) {
        EXPECT_NE(image.pixelColor(x, iy), middle) << x;
        EXPECT_NE(image.pixelColor(x, iy), caret) << x;
    }
    EXPECT_EQ(image.pixelColor(ix + 4 * cw + 2, iy), middle);
    // Now the lit range is character 0 alone, x = 15 to 20 with cw = 6; the text right of the bar
    // stays plain.
    field->setSelectionIndex(0);
    image = render(*field, field->getWidth(), 40);
    EXPECT_NE(image.pixelColor(ix, iy), middle);
    EXPECT_NE(image.pixelColor(ix + cw - 1, iy), middle);
    EXPECT_EQ(image.pixelColor(ix + cw, iy), caret);
    EXPECT_EQ(image.pixelColor(ix + cw + 2, iy), middle);
    FocusEvent lost(FocusEvent::FOCUS_LOST, nullptr);
    field->handleFocusEvent(lost);  // not active: no caret, no highlight, selection kept
    image = render(*field, field->getWidth(), 40);
    // The anchor at 0 lit this pixel a moment ago; without the focus it shows the bare picture
    // again.
    EXPECT_EQ(image.pixelColor(ix, iy), middle);
    EXPECT_EQ(image.pixelColor(ix + 3 * cw, iy), middle);
    EXPECT_EQ(field->getSelectionIndex(), 0);
    FocusEvent gained(FocusEvent::FOCUS_GAINED, nullptr);
    field->handleFocusEvent(gained);
    field->setEnabled(false);
    EXPECT_EQ(render(*field, field->getWidth(), 40).pixelColor(ix + 3 * cw, iy), middle);
}

// Centre-aligned text starts (inner width - text width) / 2 - 1 into the inner rectangle; a disabled field
// places the caret all the same.
TEST_F(TextFieldTest, CentredAndDisabledClicksPlaceTheCaret) {
    field->setText(QString("abc"));
    field->setAlign(TextFieldAnimation::ALIGN_CENTER);
    // With cw = 6 this is 15 + (31 - 18) / 2 - 1 = 20; the halving of 13 rounds down to 6.
    const int left = 15 + (5 * cw + 1 - 3 * cw) / 2 - 1;  // where the text begins
    const struct {
        bool enabled;
        int caretBefore;
        int x;
        int caretAfter;
    } cases[] = {
        {true, 3, left + cw + 1, 1},      // left half of character 1
        {true, 3, left + 2 * cw - 1, 2},  // its right half
        {true, 0, left + 2 + cw + 1, 1},  // at or right of the caret: drawn 2 further right
        {true, 3, left - 1, 0},           // left of the text
        {false, 3, left + cw + 1, 1},    {false, 0, left + 2 + 3 * cw + 1, 3},
    };
    for (const auto& c : cases) {
        field->setEnabled(c.enabled);
        // Decides whether the clicked character is drawn shifted: nothing moves with the caret at
        // the end, while with the caret at 0 the whole text sits 2 pixels further right.
        field->setCaretIndex(c.caretBefore);
        env.press(c.x, 20);
        env.release(c.x, 20);
        EXPECT_EQ(field->getCaretIndex(), c.caretAfter) << c.enabled << " " << c.x;
    }
}

// With no text the caret marks where typing would begin. For an inner width of 31 the bar starts
// at 15 on the left, 44 on the right and 29 in the centre. An unknown alignment such as 7 falls
// back to the left.
TEST_F(TextFieldTest, CaretWithoutTextFollowsTheAlignment) {
    const QColor caret(255, 191, 0);
    const int ix = 15;
    const int iw = 5 * cw + 1;
    const struct {
        int align;
        int x;
    } cases[] = {{TextFieldAnimation::ALIGN_LEFT, ix},
                 {TextFieldAnimation::ALIGN_RIGHT, ix + iw - 2},
                 {TextFieldAnimation::ALIGN_CENTER, ix + iw / 2 - 1},
                 {7, ix}};
    for (const auto& c : cases) {
        field->setAlign(c.align);
        QImage image = render(*field, field->getWidth(), 40);
        EXPECT_EQ(image.pixelColor(c.x, 20), caret) << c.align;
        EXPECT_EQ(image.pixelColor(c.x + 1, 20), caret) << c.align;
        // The bar is exactly two pixels wide.
        EXPECT_NE(image.pixelColor(c.x + 2, 20), caret) << c.align;
    }
}

TEST_F(TextFieldTest, RightAlignedCaretAtTheEnd) {
    field->setAlign(TextFieldAnimation::ALIGN_RIGHT);
    field->setText(QString("ab"));
    field->setCaretIndex(2);
    const int iw = 5 * cw + 1;
    // x = iw - sw - 2 while active; the caret bar behind the text ends at the inner rectangle's edge.
    QImage image = render(*field, field->getWidth(), 40);
    // With cw = 6 the text starts at 31 - 12 - 2 = 17 and ends at 29, so the bar takes columns 29
    // and 30, the last two of the inner rectangle. Without the 2 pixels set aside it would stick
    // out on the right.
    EXPECT_EQ(image.pixelColor(15 + iw - 2, 12), QColor(255, 191, 0));
    EXPECT_EQ(image.pixelColor(15 + iw - 1, 12), QColor(255, 191, 0));
}

}  // namespace

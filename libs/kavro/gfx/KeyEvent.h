// KeyEvent: one key record of the engine's input (pressed 401, released 402, typed 400) with the key code,
// the character as one 16-bit unit (CHAR_UNDEFINED when the key gives none) and the modifier flags.
//
// The key codes are this library's own, independent of the windowing toolkit; Sequencer translates the
// toolkit's keys into them in one table (Sequencer::translateKey). Plain value; see InputEvent for threads.
#pragma once

#include <cstdint>

#include "kavro/gfx/InputEvent.h"

namespace kavro::gfx {

class KeyEvent : public InputEvent {
  public:
    static constexpr int32_t KEY_TYPED = 400;
    static constexpr int32_t KEY_PRESSED = 401;
    static constexpr int32_t KEY_RELEASED = 402;

    static constexpr char16_t CHAR_UNDEFINED = 0xFFFF;

    static constexpr int32_t VK_UNDEFINED = 0;
    static constexpr int32_t VK_BACK_SPACE = 8;
    static constexpr int32_t VK_TAB = 9;
    static constexpr int32_t VK_ENTER = 10;
    static constexpr int32_t VK_SHIFT = 16;
    static constexpr int32_t VK_CONTROL = 17;
    static constexpr int32_t VK_ALT = 18;
    static constexpr int32_t VK_PAUSE = 19;
    static constexpr int32_t VK_CAPS_LOCK = 20;
    static constexpr int32_t VK_ESCAPE = 27;
    static constexpr int32_t VK_SPACE = 32;
    static constexpr int32_t VK_PAGE_UP = 33;
    static constexpr int32_t VK_PAGE_DOWN = 34;
    static constexpr int32_t VK_END = 35;
    static constexpr int32_t VK_HOME = 36;
    static constexpr int32_t VK_LEFT = 37;
    static constexpr int32_t VK_UP = 38;
    static constexpr int32_t VK_RIGHT = 39;
    static constexpr int32_t VK_DOWN = 40;
    static constexpr int32_t VK_COMMA = 44;
    static constexpr int32_t VK_MINUS = 45;
    static constexpr int32_t VK_PERIOD = 46;
    static constexpr int32_t VK_SLASH = 47;
    static constexpr int32_t VK_0 = 48;  // VK_0 + n for the digit n
    static constexpr int32_t VK_SEMICOLON = 59;
    static constexpr int32_t VK_EQUALS = 61;
    static constexpr int32_t VK_A = 65;  // VK_A + n for the n-th letter
    static constexpr int32_t VK_C = 67;
    static constexpr int32_t VK_V = 86;
    static constexpr int32_t VK_X = 88;
    static constexpr int32_t VK_Z = 90;
    static constexpr int32_t VK_OPEN_BRACKET = 91;
    static constexpr int32_t VK_BACK_SLASH = 92;
    static constexpr int32_t VK_CLOSE_BRACKET = 93;
    static constexpr int32_t VK_NUMPAD0 = 96;  // VK_NUMPAD0 + n for keypad digit n
    static constexpr int32_t VK_NUMPAD2 = 98;
    static constexpr int32_t VK_NUMPAD4 = 100;
    static constexpr int32_t VK_NUMPAD6 = 102;
    static constexpr int32_t VK_NUMPAD8 = 104;
    static constexpr int32_t VK_MULTIPLY = 106;
    static constexpr int32_t VK_ADD = 107;
    static constexpr int32_t VK_SUBTRACT = 109;
    static constexpr int32_t VK_DECIMAL = 110;
    static constexpr int32_t VK_DIVIDE = 111;
    static constexpr int32_t VK_F1 = 112;  // VK_F1 + n - 1 for F1..F12
    static constexpr int32_t VK_DELETE = 127;
    static constexpr int32_t VK_INSERT = 155;
    static constexpr int32_t VK_META = 157;
    static constexpr int32_t VK_KP_UP = 224;
    static constexpr int32_t VK_KP_DOWN = 225;
    static constexpr int32_t VK_KP_LEFT = 226;
    static constexpr int32_t VK_KP_RIGHT = 227;
    static constexpr int32_t VK_PLUS = 521;

    KeyEvent(int32_t id, const void* source, int64_t when, int32_t modifiers, int32_t keyCode,
             char16_t keyChar)
        : InputEvent(id, source, when, modifiers), keyCode(keyCode), keyChar(keyChar) {}

    int32_t getKeyCode() const { return keyCode; }
    char16_t getKeyChar() const { return keyChar; }

  private:
    int32_t keyCode;
    char16_t keyChar;
};

}  // namespace kavro::gfx

// Key events and the decoder that turns terminal bytes into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavrel {

enum KeyModifier : uint8_t { MOD_SHIFT = 1, MOD_ALT = 2, MOD_CONTROL = 4 };

struct KeyEvent {
  enum class Code : uint8_t {
    Char,  // `ch`; a control character is its letter with MOD_CONTROL
    Enter,
    Tab,
    BackTab,
    Backspace,
    Esc,
    Delete,
    Insert,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Function,  // `number`
    Unknown,   // a sequence the decoder took whole but cannot name
    Invalid,   // bytes that are not UTF-8; dropped with a bell
  };
  Code code = Code::Char;
  char32_t ch = 0;
  int number = 0;
  uint8_t mods = 0;

  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;

  static KeyEvent character(char32_t c, uint8_t mods = 0) { return {Code::Char, c, 0, mods}; }
  static KeyEvent key(Code code, uint8_t mods = 0) { return {code, 0, 0, mods}; }
  bool is_char(uint8_t with_mods = 0) const noexcept { return code == Code::Char && mods == with_mods; }
};

// Bytes in, key events out. An ESC followed by a character in the same read
// (or before `finish`) is Alt with that key; CSI and SS3 sequences name the
// arrows, Home, End, Delete and the function keys.
class KeyDecoder {
 public:
  void push(std::string_view bytes) { buf_.append(bytes); }
  // The next complete key, or none while the bytes so far could still grow
  // into a longer sequence (or there are none).
  std::optional<KeyEvent> next();
  // No more bytes came in time: what is held is taken as it stands.
  std::optional<KeyEvent> finish();
  bool holding() const noexcept { return !buf_.empty(); }
  // Whatever was not decoded yet, for the next reader.
  std::string_view held() const noexcept { return buf_; }

 private:
  std::optional<KeyEvent> decode(bool final);
  std::string buf_;
};

}  // namespace kavrel

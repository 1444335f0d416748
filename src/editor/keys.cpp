/*
 * Turns buffered terminal bytes into key events, one per call. The first byte or two select a
 * helper, which reports the key and how many bytes it used; those bytes are erased from the
 * buffer, and a length of zero leaves them there until more arrive. When the caller says no more
 * bytes are coming, an unfinished sequence is taken as shorter keys or as invalid bytes, so a
 * non-empty buffer then gives up at least one byte.
 */
#include "editor/keys.hpp"

#include "base/utf8.hpp"

namespace kavrel {

namespace {

using Code = KeyEvent::Code;

struct Decoded {
  KeyEvent key;
  size_t length = 0;  // 0: the bytes may still grow into a key
};

Decoded control_or_ascii(unsigned char b) {
  switch (b) {
    case 0x0D: return {KeyEvent::key(Code::Enter), 1};
    case 0x09: return {KeyEvent::key(Code::Tab), 1};
    case 0x08:
    case 0x7F: return {KeyEvent::key(Code::Backspace), 1};
    case 0x1B: return {KeyEvent::key(Code::Esc), 1};
    case 0x00: return {KeyEvent::character(U'@', MOD_CONTROL), 1};
    default: break;
  }
  // The control letter comes from the byte's offset: 0x0A gives 'A' + 10 - 1, which is J, and 0x1D
  // gives the character after the backslash, which is ].
  if (b < 0x20) return {KeyEvent::character(char32_t(b < 0x1B ? 'A' + b - 1 : '\\' + (b - 0x1C)), MOD_CONTROL), 1};
  return {KeyEvent::character(b), 1};
}

// One key that does not begin with ESC, from byte i.
Decoded plain_key(std::string_view buf, size_t i, bool final) {
  const auto b = static_cast<unsigned char>(buf[i]);
  if (b < 0x80) return control_or_ascii(b);
  const size_t need = (b >= 0xC0 && b < 0xF8) ? utf8_sequence_length(b) : 1;
  if (need == 1) return {KeyEvent::key(Code::Invalid), 1};
  if (buf.size() - i < need) {
    // A byte that is no continuation already rules the character out. Only the lead byte is used
    // up, so in E2 41 the 41 is still read as A.
    for (size_t k = i + 1; k < buf.size(); ++k)
      if ((static_cast<unsigned char>(buf[k]) & 0xC0) != 0x80) return {KeyEvent::key(Code::Invalid), 1};
    return final ? Decoded{KeyEvent::key(Code::Invalid), buf.size() - i} : Decoded{};
  }
  const DecodedChar d = utf8_decode_at(buf, i);
  if (!d.valid) return {KeyEvent::key(Code::Invalid), 1};
  return {KeyEvent::character(d.c), d.length};
}

// Parameter 5 gives 4, which is Control; 0 and 1 give no modifier.
uint8_t modifiers_of(int param) {
  // xterm: 1 + (Shift 1, Alt 2, Control 4)
  return param > 1 ? uint8_t((param - 1) & (MOD_SHIFT | MOD_ALT | MOD_CONTROL)) : 0;
}

KeyEvent letter_key(char f) {
  switch (f) {
    case 'A': return KeyEvent::key(Code::Up);
    case 'B': return KeyEvent::key(Code::Down);
    case 'C': return KeyEvent::key(Code::Right);
    case 'D': return KeyEvent::key(Code::Left);
    case 'H': return KeyEvent::key(Code::Home);
    case 'F': return KeyEvent::key(Code::End);
    case 'Z': return KeyEvent::key(Code::BackTab);
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return {Code::Function, 0, 1 + (f - 'P'), 0};
    default: return KeyEvent::key(Code::Unknown);
  }
}

KeyEvent tilde_key(int n) {
  switch (n) {
    case 1:
    case 7: return KeyEvent::key(Code::Home);
    case 2: return KeyEvent::key(Code::Insert);
    case 3: return KeyEvent::key(Code::Delete);
    case 4:
    case 8: return KeyEvent::key(Code::End);
    case 5: return KeyEvent::key(Code::PageUp);
    case 6: return KeyEvent::key(Code::PageDown);
    default: break;
  }
  // F1..F12 skip 16 and 22.
  static constexpr int FUNCTION_CODES[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
  // A key's number is its index plus one: 17 sits at index 5 and gives F6.
  for (int k = 0; k < 12; ++k)
    if (FUNCTION_CODES[k] == n) return {Code::Function, 0, k + 1, 0};
  return KeyEvent::key(Code::Unknown);
}

// ESC [ params final, from byte 0.
Decoded csi_key(std::string_view buf) {
  size_t i = 2;
  int params[2] = {0, 0};
  int count = 0;
  bool digits = false;
  while (i < buf.size()) {
    const char c = buf[i];
    if (c >= '0' && c <= '9') {
      // The bound stops a long run of digits from overflowing the int; the value ends at 99999 at
      // most. Parameters after the second are skipped.
      if (count < 2 && params[count] < 10000) params[count] = params[count] * 10 + (c - '0');
      digits = true;
    } else if (c == ';') {
      ++count;
    } else if (c >= 0x20 && c <= 0x3F) {
      // other parameter and intermediate bytes: kept, not read
    } else {
      break;
    }
    ++i;
  }
  if (i == buf.size()) return {};
  const char f = buf[i];
  if (f < 0x40 || f > 0x7E) return {KeyEvent::key(Code::Unknown), i};  // a broken sequence ends before the byte
  // ESC [ 1 ; 5 C gives Right with Control, and ESC [ 3 ~ gives Delete.
  KeyEvent key = f == '~' ? tilde_key(digits ? params[0] : 0) : letter_key(f);
  if (key.code != Code::Unknown) key.mods = modifiers_of(params[1]);
  return {key, i + 1};
}

}  // namespace

std::optional<KeyEvent> KeyDecoder::decode(bool final) {
  if (buf_.empty()) return std::nullopt;
  Decoded d;
  if (buf_[0] != '\x1b') {
    d = plain_key(buf_, 0, final);
  } else if (buf_.size() == 1) {
    if (final) d = {KeyEvent::key(Code::Esc), 1};
  } else if (buf_[1] == '[') {
    d = csi_key(buf_);
    // The held bytes after the bracket stay in the buffer and are decoded as ordinary keys.
    if (!d.length && final) d = {KeyEvent::character(U'[', MOD_ALT), 2};
  } else if (buf_[1] == 'O') {
    if (buf_.size() >= 3) d = {letter_key(buf_[2]), 3};
    else if (final) d = {KeyEvent::character(U'O', MOD_ALT), 2};
  } else if (buf_[1] == '\x1b') {
    // Only the first ESC is used, since the second may begin a sequence of its own.
    d = {KeyEvent::key(Code::Esc), 1};
  } else {
    d = plain_key(buf_, 1, final);
    if (d.length) {
      if (d.key.code != Code::Invalid) d.key.mods |= MOD_ALT;
      // Counts the ESC in front, which plain_key did not include.
      d.length += 1;
    }
  }
  if (!d.length) return std::nullopt;
  buf_.erase(0, d.length);
  return d.key;
}

std::optional<KeyEvent> KeyDecoder::next() { return decode(false); }

std::optional<KeyEvent> KeyDecoder::finish() { return decode(true); }

}  // namespace kavrel

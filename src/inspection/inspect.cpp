/*
 * Finds the piece of code that an inspect request is about. A text that is a help topic as a whole
 * is answered at once, wherever the cursor is. Otherwise the cursor is turned into a byte offset,
 * refused inside comments and literals, and widened over name characters on both sides. If there
 * are none, a single character next to it is taken.
 */
#include "inspection/inspect.hpp"

#include <algorithm>

#include "base/utf8.hpp"
#include "inspection/help.hpp"
#include "symbols/vocabulary.hpp"
#include "syntax/token.hpp"

namespace kavrel {

namespace {

bool is_script_letter(char32_t c) noexcept {
  return c == U'ᵀ' || c == U'ᵘ' || c == U'ᵣ' || c == U'ₑ' || c == U'ₓ' || c == U'ⱼ';
}

// False when the text ends inside a comment, a character literal or a string.
bool ends_in_code(std::string_view text) {
  size_t i = 0;
  auto next = [&] {
    DecodedChar d = utf8_decode_at(text, i);
    i += d.length;
    return d.c;
  };
  while (i < text.size()) {
    const char32_t c = next();
    if (c == U'⍝') {
      const size_t lf = text.find('\n', i);
      if (lf == std::string_view::npos) return false;
      i = lf + 1;
    } else if (c == '\'') {
      // Skips the character and its closing quote unseen, so that '"' opens no string and '⍝' no
      // comment.
      for (int k = 0; k < 2; ++k) {
        if (i >= text.size()) return false;
        next();
      }
    } else if (c == '"') {
      const size_t close = text.find('"', i);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    }
  }
  return true;
}

std::string_view trim(std::string_view t) {
  // With these starting values a text of blanks alone leaves start past end and gives an empty
  // view.
  size_t start = t.size(), end = 0;
  for (size_t i = 0; i < t.size();) {
    DecodedChar d = utf8_decode_at(t, i);
    if (!is_whitespace_char(d.c)) {
      start = std::min(start, i);
      end = i + d.length;
    }
    i += d.length;
  }
  return start < end ? t.substr(start, end - start) : std::string_view{};
}

}  // namespace

bool is_name_character(char32_t ch) noexcept {
  if (ch == '$' || ch == U'•' || ch == '_' || ch == U'∆' || ch == U'⍙') return true;
  if (ch >= '0' && ch <= '9') return true;
  if (ch < 0x80) return (ch | 0x20) >= 'a' && (ch | 0x20) <= 'z';
  // The script letters are refused before the Unicode test, which would take them as parts of a
  // name.
  if (ch < 0xAA || is_script_letter(ch)) return false;
  return is_unicode_alphabetic(ch) && !primitive_by_glyph(ch);
}

std::optional<std::string_view> inspect_token(std::string_view code, size_t cursor) {
  const std::string_view trimmed = trim(code);
  if (help_entry_for(trimmed)) return trimmed;
  size_t at = 0;
  // The cursor counts characters and at counts bytes: in "⍳5", cursor 1 is byte 3. A cursor past
  // the end stops at the end.
  for (size_t k = 0; k < cursor && at < code.size(); ++k) at += utf8_decode_at(code, at).length;
  if (!ends_in_code(code.substr(0, at))) return std::nullopt;
  size_t start = at;
  while (start > 0) {
    const size_t p = utf8_previous(code, start);
    if (!is_name_character(utf8_decode_at(code, p).c)) break;
    start = p;
  }
  size_t end = at;
  while (end < code.size()) {
    DecodedChar d = utf8_decode_at(code, end);
    if (!is_name_character(d.c)) break;
    end += d.length;
  }
  // A name touching the cursor on either side wins over a glyph: in "a+b", cursor 1 gives a and
  // cursor 2 gives b.
  if (start != end) return code.substr(start, end - start);
  // At the end or before a blank, the character to the left is meant; otherwise the one at the
  // cursor.
  const bool before = at == code.size() || is_whitespace_char(utf8_decode_at(code, at).c);
  if (before) {
    if (at == 0) return std::nullopt;
    const size_t p = utf8_previous(code, at);
    return code.substr(p, at - p);
  }
  return code.substr(at, utf8_decode_at(code, at).length);
}

}  // namespace kavrel

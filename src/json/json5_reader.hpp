#pragma once
// The JSON5 reader's body, for a sink whose type is known where it reads:
// its calls are then direct. read_json5 is this reader for any sink.

#include <bit>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/utf8.hpp"
#include "json/json5.hpp"

namespace kavrel::json {

namespace json5_detail {

// Each message names the condition it reports:
//   at a value: the end ("EOF parsing value"), a stray "]" or "}" ("expected
//   opening bracket/brace"), a bare word ("expected string or object": an
//   unquoted string, or a member without its braces), anything else
//   ("expected value");
//   at a key: a number or container ("expected string"), another character
//   ("expected identifier"), an escape naming a character no identifier holds
//   ("invalid key"), an identifier cut by the end ("EOF parsing identifier");
//   after a member: "expected colon", "expected comma", the other closer
//   ("expected closing brace/bracket");
//   inside words, numbers, strings, escapes and comments: their own texts;
//   an escape of a lone surrogate, or text that is not UTF-8: "invalid bytes".
struct Failure {
  const char* reason = "";
  size_t at = 0;
};

using u128 = unsigned __int128;
inline constexpr u128 U128_MAX = ~u128(0);
inline constexpr u128 I128_MIN_MAGNITUDE = u128(1) << 127;

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Eight bytes at a time, as one word (the first byte lowest): the high bit
// of each byte of the mask that is zero; exact up to the first such byte,
// which is all a search reads.
inline constexpr uint64_t ONES = 0x0101010101010101u;
inline constexpr uint64_t HIGHS = 0x8080808080808080u;
inline uint64_t word_at(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}
inline uint64_t zero_bytes(uint64_t w) { return (w - ONES) & ~w & HIGHS; }
inline uint64_t bytes_equal(uint64_t w, char c) { return zero_bytes(w ^ (ONES * uint8_t(c))); }
// The high bit of every byte other than a space, exact in every byte.
inline uint64_t not_spaces(uint64_t w) {
  const uint64_t x = w ^ (ONES * uint8_t(' '));
  return (((x & ~HIGHS) + ~HIGHS) | x) & HIGHS;
}

// Whether n bytes at a and b are the same: a key's few bytes in two
// overlapping words, no call.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  auto word = [](const char* p, auto w) {
    std::memcpy(&w, p, sizeof w);
    return w;
  };
  if (n >= 8 && n <= 16)
    return word(a, uint64_t()) == word(b, uint64_t()) && word(a + n - 8, uint64_t()) == word(b + n - 8, uint64_t());
  if (n >= 4 && n < 8)
    return word(a, uint32_t()) == word(b, uint32_t()) && word(a + n - 4, uint32_t()) == word(b + n - 4, uint32_t());
  return std::memcmp(a, b, n) == 0;
}

inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}



inline bool line_end(char32_t c) { return c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029; }

bool identifier_start(char32_t c);
bool identifier_part(char32_t c);
bool white_space(char32_t c);
std::string decimal_text(bool negative, u128 magnitude);
// Line and column, both from 1, of the character at byte `at`.
ParseError positioned(std::string_view t, const Failure& f);

template <class Sink>
class Reader {
 public:
  Reader(std::string_view text, Sink& sink) : t_(text), s_(text.data()), n_(text.size()), sink_(sink) {}

  bool document() {
    if (!value(0) || !skip()) return false;
    if (i_ < n_) return fail("trailing characters", i_);
    return true;
  }
  Failure failure;
  bool stopped = false;  // by the sink

 private:
  bool fail(const char* reason, size_t at) {
    failure = {reason, at};
    return false;
  }
  bool give(bool accepted) {
    if (!accepted) stopped = true;
    return accepted;
  }
  bool end(const char* reason) { return fail(reason, n_); }

  // The character at i: its code point and length; false past bad bytes.
  bool decode(size_t i, char32_t& c, size_t& length) {
    const auto b = static_cast<unsigned char>(s_[i]);
    if (b < 0x80) {
      c = b;
      length = 1;
      return true;
    }
    DecodedChar d = utf8_decode_at(t_, i);
    if (!d.valid) return fail("invalid bytes", i);
    c = d.c;
    length = d.length;
    return true;
  }

  // Inline where a token mostly follows at once.
  [[gnu::always_inline]] bool skip() {
    auto token = [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b > ' ' && b < 0x80 && b != '/';
    };
    if (i_ + 1 < n_) {
      if (token(s_[i_])) [[likely]]
        return true;
      // The one space after a colon or comma of a document written for reading.
      if (s_[i_] == ' ' && token(s_[i_ + 1])) {
        ++i_;
        return true;
      }
    }
    return skip_on();
  }
  [[gnu::noinline]] bool skip_on() {
    while (i_ < n_) {
      const char b = s_[i_];
      // ASCII white space lies below the space character.
      if (static_cast<unsigned char>(b) > ' ' && static_cast<unsigned char>(b) < 0x80 && b != '/') return true;
      if (b == ' ' || b == '\n' || b == '\r' || b == '\t') {
        i_ = past_spaces(i_ + 1);
        continue;
      }
      if (b == '/') {
        if (i_ + 1 >= n_) return end("EOF parsing comment");
        if (s_[i_ + 1] == '/') {
          i_ += 2;
          while (i_ < n_) {
            char32_t c;
            size_t length;
            if (!decode(i_, c, length)) return false;
            if (line_end(c)) break;
            i_ += length;
          }
          continue;
        }
        if (s_[i_ + 1] == '*') {
          const size_t close = t_.find("*/", i_ + 2);
          if (close == std::string_view::npos) return end("EOF parsing comment");
          i_ = close + 2;
          continue;
        }
        return fail("expected comment", i_ + 1);
      }
      char32_t c;
      size_t length;
      if (!decode(i_, c, length)) return false;
      if (!white_space(c)) return true;
      i_ += length;
    }
    return true;
  }

  // An indented document's lines start with runs of spaces: the first byte
  // from i that is none, in blocks.
  size_t past_spaces(size_t i) const {
    const char* t = t_.data();
#if defined(__SSE2__)
    for (; i + 16 <= n_; i += 16) {
      const auto spaces = unsigned(_mm_movemask_epi8(
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i)), _mm_set1_epi8(' '))));
      if (spaces != 0xFFFF) return i + size_t(std::countr_zero(~spaces));
    }
#endif
    for (; i + 8 <= n_; i += 8)
      if (const uint64_t stop = not_spaces(word_at(t + i))) return i + size_t(std::countr_zero(stop)) / 8;
    return i;
  }

  bool word(std::string_view w, const char* eof_reason, const char* mismatch) {
    for (size_t k = 0; k < w.size(); ++k) {
      if (i_ + k >= n_) return end(eof_reason);
      if (s_[i_ + k] != w[k]) return fail(mismatch, i_ + k);
    }
    i_ += w.size();
    return true;
  }

  // A bare-word start: what an identifier may begin with, or an escape.
  bool word_start_at(size_t i) {
    if (s_[i] == '\\') return true;
    const auto b = static_cast<unsigned char>(s_[i]);
    if (b < 0x80) return identifier_start(b);
    DecodedChar d = utf8_decode_at(t_, i);
    return d.valid && identifier_start(d.c);
  }

  bool value(int depth) {
    if (!skip()) return false;
    if (i_ >= n_) return end("EOF parsing value");
    const char c = s_[i_];
    switch (c) {
      case '{':
      case '[':
        if (depth >= json5_max_depth) return fail("recursion limit exceeded", i_);
        return c == '{' ? object(depth + 1) : array(depth + 1);
      case '"':
      case '\'': {
        std::string_view text;
        return string(text, c) && give(sink_.string(text, ascii_));
      }
      case 't': return word("true", "EOF parsing bool", "expected bool") && give(sink_.boolean(true));
      case 'f': return word("false", "EOF parsing bool", "expected bool") && give(sink_.boolean(false));
      case 'n': return word("null", "EOF parsing null", "expected null") && give(sink_.null());
      case ']': return fail("expected opening bracket", i_);
      case '}': return fail("expected opening brace", i_);
      default:
        if (is_digit(c) || c == '+' || c == '-' || c == '.' || c == 'I' || c == 'N') {
          std::string_view text;
          return number(text) && give(sink_.number(text));
        }
        if (word_start_at(i_)) return fail("expected string or object", i_);
        return fail("expected value", i_);
    }
  }

  bool array(int depth) {
    if (!give(sink_.begin_array())) return false;
    ++i_;
    for (;;) {
      if (!skip()) return false;
      if (i_ >= n_) return end("EOF parsing array");
      if (s_[i_] == ']') break;
      if (!value(depth) || !skip()) return false;
      if (i_ >= n_) return end("EOF parsing array");
      const char c = s_[i_];
      if (c == ',') {
        ++i_;
        continue;
      }
      if (c == ']') break;
      return fail(c == '}' ? "expected closing bracket" : "expected comma", i_);
    }
    ++i_;
    return give(sink_.end_array());
  }

  bool object(int depth) {
    if (!give(sink_.begin_object())) return false;
    ++i_;
    for (;;) {
      if (!skip()) return false;
      if (i_ >= n_) return end("EOF parsing object");
      const char c = s_[i_];
      if (c == '}') break;
      std::string_view key;
      bool expected = false;
      if (c == '"' || c == '\'') {
        // An object mostly has the keys of the one before it, in its order.
        const std::string_view want = sink_.next_key();
        const size_t end = i_ + 1 + want.size();
        if (!want.empty() && end < n_ && s_[end] == c && same_bytes(s_ + i_ + 1, want.data(), want.size())) {
          key = std::string_view(s_ + i_ + 1, want.size());
          i_ = end + 1;
          expected = true;
        } else if (!string(key, c)) {
          return false;
        }
      } else if (word_start_at(i_)) {
        scratch_.clear();
        if (!identifier(scratch_)) return false;
        key = scratch_;
      } else if (c == '{' || c == '[' || c == '+' || c == '-' || c == '.' || is_digit(c)) {
        return fail("expected string", i_);
      } else {
        return fail(c == ']' ? "expected closing brace" : "expected identifier", i_);
      }
      if (!skip()) return false;
      if (i_ >= n_) return end("EOF parsing object");
      if (s_[i_] != ':') return fail("expected colon", i_);
      ++i_;
      if (!give(expected ? sink_.expected_key(key) : sink_.key(key)) || !value(depth) || !skip()) return false;
      if (i_ >= n_) return end("EOF parsing object");
      const char d = s_[i_];
      if (d == ',') {
        ++i_;
        continue;
      }
      if (d == '}') break;
      return fail(d == ']' ? "expected closing brace" : "expected comma", i_);
    }
    ++i_;
    return give(sink_.end_object());
  }

  // Four hexadecimal digits after "\u" at i (the backslash).
  bool hex4(size_t i, char32_t& unit) {
    unit = 0;
    for (size_t k = 2; k < 6; ++k) {
      if (i + k >= n_) return end("EOF parsing escape sequence");
      const int h = hex_value(s_[i + k]);
      if (h < 0) return fail("invalid escape sequence", i + k);
      unit = unit * 16 + char32_t(h);
    }
    return true;
  }

  // "\uXXXX" at i_, a surrogate pair as one character; i_ moves past it.
  bool unicode_escape(char32_t& c) {
    const size_t at = i_;
    if (!hex4(at, c)) return false;
    i_ += 6;
    if (c >= 0xDC00 && c <= 0xDFFF) return fail("invalid bytes", at);
    if (c < 0xD800 || c > 0xDBFF) return true;
    if (i_ + 1 >= n_ || s_[i_] != '\\' || s_[i_ + 1] != 'u') return fail("invalid bytes", at);
    char32_t low;
    if (!hex4(i_, low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail("invalid bytes", at);
    i_ += 6;
    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    return true;
  }

  // A string's text: a view of the document up to the first escape, the
  // rest built in scratch_. Runs of bytes that need no look are passed
  // sixteen at a time; a byte past ASCII is checked as UTF-8 where it stands.
  bool string(std::string_view& text, char quote) {
    const size_t first = ++i_;
    ascii_ = true;
    for (;;) {
      const char b = scan(quote);
      if (i_ >= n_) return end("EOF parsing string");
      if (b == quote) {
        text = std::string_view(s_ + first, i_ - first);
        ++i_;
        return true;
      }
      if (b == '\\') break;
      if (b == '\n' || b == '\r') return fail("line terminator in string", i_);
      if (!past_ascii()) return false;
    }
    scratch_.assign(t_.data() + first, i_ - first);
    if (!escaped_string(scratch_, quote)) return false;
    text = scratch_;
    return true;
  }

  // Moves i_ to the next byte a string must look at (its quote, a
  // backslash, CR, LF or a byte past ASCII) and answers it; 0 at the end.
  char scan(char quote) {
    size_t i = i_;
    const char* t = t_.data();
#if defined(__SSE2__)
    // Sixteen bytes at a time. The signed compare below 14 stops at every
    // byte past ASCII and at the controls up to CR: those other than CR and
    // LF are text and passed where they stand.
    const __m128i q = _mm_set1_epi8(quote), backslash = _mm_set1_epi8('\\'), low = _mm_set1_epi8(14);
    for (; i + 16 <= n_; i += 16) {
      const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + i));
      auto stop = unsigned(_mm_movemask_epi8(
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, q), _mm_cmpeq_epi8(w, backslash)), _mm_cmplt_epi8(w, low))));
      for (; stop; stop &= stop - 1) {
        const size_t at = i + size_t(std::countr_zero(stop));
        const char b = t[at];
        if (static_cast<unsigned char>(b) >= 14 || b == '\n' || b == '\r') {
          i_ = at;
          return b;
        }
      }
    }
#endif
    for (; i + 8 <= n_; i += 8) {
      const uint64_t w = word_at(t + i);
      const uint64_t stop =
          bytes_equal(w, quote) | bytes_equal(w, '\\') | bytes_equal(w, '\n') | bytes_equal(w, '\r') | (w & HIGHS);
      if (stop) {
        i_ = i + size_t(std::countr_zero(stop)) / 8;
        return t[i_];
      }
    }
    for (; i < n_; ++i) {
      const auto b = static_cast<unsigned char>(t[i]);
      if (b == uint8_t(quote) || b == '\\' || b == '\n' || b == '\r' || b >= 0x80) {
        i_ = i;
        return char(b);
      }
    }
    i_ = n_;
    return 0;
  }

  // Past the characters from i_ on that start past ASCII (a word of
  // another script), when they are UTF-8.
  bool past_ascii() {
    ascii_ = false;
    do {
      char32_t c;
      size_t length;
      if (!decode(i_, c, length)) return false;
      i_ += length;
    } while (i_ < n_ && static_cast<unsigned char>(s_[i_]) >= 0x80);
    return true;
  }

  // The rest of a string from the backslash at i_, appended to out.
  bool escaped_string(std::string& out, char quote) {
    size_t run = i_;
    for (;;) {
      const char b = scan(quote);
      out.append(t_.data() + run, i_ - run);
      if (i_ >= n_) return end("EOF parsing string");
      if (b == quote) {
        ++i_;
        return true;
      }
      if (b == '\n' || b == '\r') return fail("line terminator in string", i_);
      if (b != '\\') {
        const size_t at = i_;
        if (!past_ascii()) return false;
        out.append(t_.data() + at, i_ - at);
        run = i_;
        continue;
      }
      if (i_ + 1 >= n_) return end("EOF parsing escape sequence");
      const char e = s_[i_ + 1];
      switch (e) {
        case 'b': out += '\b'; i_ += 2; break;
        case 'f': out += '\f'; i_ += 2; break;
        case 'n': out += '\n'; i_ += 2; break;
        case 'r': out += '\r'; i_ += 2; break;
        case 't': out += '\t'; i_ += 2; break;
        case 'v': out += '\v'; i_ += 2; break;
        case '0':
          if (i_ + 2 < n_ && is_digit(s_[i_ + 2])) return fail("invalid escape sequence", i_ + 2);
          out += '\0';
          i_ += 2;
          break;
        case '\n': i_ += 2; break;
        case '\r': i_ += (i_ + 2 < n_ && s_[i_ + 2] == '\n') ? 3 : 2; break;
        case 'x': {
          char32_t c = 0;
          for (size_t k = 2; k < 4; ++k) {
            if (i_ + k >= n_) return end("EOF parsing escape sequence");
            const int h = hex_value(s_[i_ + k]);
            if (h < 0) return fail("invalid escape sequence", i_ + k);
            c = c * 16 + char32_t(h);
          }
          ascii_ = ascii_ && c < 0x80;
          append_utf8(out, c);
          i_ += 4;
          break;
        }
        case 'u': {
          char32_t c;
          if (!unicode_escape(c)) return false;
          ascii_ = ascii_ && c < 0x80;
          append_utf8(out, c);
          break;
        }
        default: {
          if (e >= '1' && e <= '9') return fail("invalid escape sequence", i_ + 1);
          char32_t c;
          size_t length;
          if (!decode(i_ + 1, c, length)) return false;
          ascii_ = ascii_ && c < 0x80;
          if (c != 0x2028 && c != 0x2029) out.append(t_.data() + i_ + 1, length);
          i_ += 1 + length;
        }
      }
      run = i_;
    }
  }

  bool identifier(std::string& out) {
    for (bool first = true;; first = false) {
      if (i_ >= n_) return end("EOF parsing identifier");
      char32_t c;
      size_t length;
      if (s_[i_] == '\\') {
        const size_t at = i_;
        if (i_ + 1 >= n_) return end("EOF parsing escape sequence");
        if (s_[i_ + 1] != 'u') return fail("invalid escape sequence", i_ + 1);
        if (!unicode_escape(c)) return false;
        if (!(first ? identifier_start(c) : identifier_part(c))) return fail("invalid key", at);
        append_utf8(out, c);
        continue;
      }
      if (!decode(i_, c, length)) return false;
      if (!(first ? identifier_start(c) : identifier_part(c))) return true;
      out.append(t_.data() + i_, length);
      i_ += length;
    }
  }

  bool digits(u128& magnitude, int base) {
    const size_t from = i_;
    for (; i_ < n_; ++i_) {
      const int d = base == 16 ? hex_value(s_[i_]) : (is_digit(s_[i_]) ? s_[i_] - '0' : -1);
      if (d < 0) break;
      if (magnitude > (U128_MAX - u128(d)) / u128(base)) return fail("overflow parsing number", i_);
      magnitude = magnitude * u128(base) + u128(d);
    }
    if (i_ > from) return true;
    return i_ >= n_ ? end("EOF parsing number") : fail("expected number", i_);
  }

  // The text is a view of the document where it is already in the form
  // handed over (no "+", digits on both sides of a point), else scratch_.
  bool number(std::string_view& view) {
    std::string& text = scratch_;
    const size_t first = i_;
    const bool plus = s_[i_] == '+';
    bool negative = false;
    if (s_[i_] == '+' || s_[i_] == '-') negative = s_[i_++] == '-';
    if (i_ >= n_) return end("EOF parsing number");
    const char c = s_[i_];
    if (c == 'I') {
      view = negative ? "-Infinity" : "Infinity";
      return word("Infinity", "EOF parsing number", "expected number");
    }
    if (c == 'N') {
      view = "NaN";
      return word("NaN", "EOF parsing number", "expected number");
    }
    const size_t start = i_;
    u128 magnitude = 0;
    if (c == '0' && i_ + 1 < n_ && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      i_ += 2;
      if (!digits(magnitude, 16)) return false;
      return integer(view, negative, magnitude, i_ - 1);
    }
    if (c == '0' && i_ + 1 < n_ && is_digit(s_[i_ + 1])) return fail("leading zero", i_ + 1);
    if (c != '.' && !is_digit(c)) return fail("expected number", i_);
    const size_t whole_start = i_;
    while (i_ < n_ && is_digit(s_[i_])) ++i_;
    const std::string_view whole = std::string_view(s_ + whole_start, i_ - whole_start);
    bool point = false, exponent = false;
    std::string_view fraction, power;
    if (i_ < n_ && s_[i_] == '.') {
      point = true;
      const size_t from = ++i_;
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
      fraction = std::string_view(s_ + from, i_ - from);
      if (whole.empty() && fraction.empty()) return i_ >= n_ ? end("EOF parsing number") : fail("expected number", i_);
    }
    if (i_ < n_ && (s_[i_] == 'e' || s_[i_] == 'E')) {
      exponent = true;
      const size_t from = i_++;
      if (i_ < n_ && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= n_) return end("EOF parsing number");
      if (!is_digit(s_[i_])) return fail("expected number", i_);
      while (i_ < n_ && is_digit(s_[i_])) ++i_;
      power = std::string_view(s_ + from, i_ - from);
    }
    if (!point && !exponent) {
      if (whole.size() <= 18) {
        if (!plus) {
          view = std::string_view(s_ + first, i_ - first);
          return true;
        }
        text.clear();
        if (negative) text += '-';
        text.append(whole);
        view = text;
        return true;
      }
      i_ = start;
      if (!digits(magnitude, 10)) return false;
      return integer(view, negative, magnitude, i_ - 1);
    }
    if (!plus && !whole.empty() && !(point && fraction.empty())) {
      view = std::string_view(s_ + first, i_ - first);
      return true;
    }
    std::string& s = text;
    s.clear();
    if (negative) s += '-';
    if (whole.empty()) s += '0';
    s.append(whole);
    if (point) {
      s += '.';
      if (fraction.empty()) s += '0';
      s.append(fraction);
    }
    s.append(power);
    view = s;
    return true;
  }

  bool integer(std::string_view& view, bool negative, u128 magnitude, size_t last) {
    if (negative && magnitude > I128_MIN_MAGNITUDE) return fail("overflow parsing number", last);
    scratch_ = decimal_text(negative, magnitude);
    view = scratch_;
    return true;
  }

  std::string_view t_;
  // The text's bytes, read where the length is known to allow it.
  const char* s_;
  size_t n_;
  size_t i_ = 0;
  Sink& sink_;
  std::string scratch_;
  // Whether the last string read is ASCII throughout.
  bool ascii_ = true;
};

}  // namespace json5_detail

template <class Sink>
std::expected<bool, ParseError> read_json5_into(std::string_view input, Sink& sink) {
  json5_detail::Reader<Sink> reader(input, sink);
  if (reader.document()) return true;
  if (reader.stopped) return false;
  return std::unexpected(json5_detail::positioned(input, reader.failure));
}

}  // namespace kavrel::json

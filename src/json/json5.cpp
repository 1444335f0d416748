/*
 * Holds the JSON5 reader's parts that do not depend on the sink's type, and the entry that runs
 * the reader template through virtual sink calls.
 */
#include "json/json5.hpp"

#include <unicode/uchar.h>

#include <string>

#include "json/json5_reader.hpp"

namespace kavrel::json {

namespace json5_detail {

bool identifier_start(char32_t c) {
  return c == '$' || c == '_' || u_hasBinaryProperty(UChar32(c), UCHAR_ID_START);
}

// ID_CONTINUE includes the underscore, which ID_START does not, so only the start test names it.
bool identifier_part(char32_t c) {
  return c == '$' || c == 0x200C || c == 0x200D || u_hasBinaryProperty(UChar32(c), UCHAR_ID_CONTINUE);
}

bool white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  return c == 0xA0 || c == 0xFEFF || c == 0x2028 || c == 0x2029 || u_charType(UChar32(c)) == U_SPACE_SEPARATOR;
}

std::string decimal_text(bool negative, u128 magnitude) {
  // A 128-bit magnitude has at most 39 digits, 40 characters with the sign.
  char buf[48];
  char* p = buf + sizeof buf;
  // Digits come lowest first, so the buffer fills backwards; testing after the first digit lets
  // zero give "0".
  do {
    *--p = char('0' + int(magnitude % 10));
    magnitude /= 10;
  } while (magnitude);
  if (negative) *--p = '-';
  return std::string(p, buf + sizeof buf);
}

ParseError positioned(std::string_view t, const Failure& f) {
  ParseError e;
  e.reason = f.reason;
  e.line = 1;
  size_t column = 1;
  for (size_t i = 0; i < f.at && i < t.size();) {
    DecodedChar d = utf8_decode_at(t, i);
    const size_t length = d.valid ? d.length : 1;
    if (d.valid && (d.c == '\n' || d.c == 0x2028 || d.c == 0x2029 ||
                    (d.c == '\r' && !(i + 1 < t.size() && t[i + 1] == '\n')))) {
      ++e.line;
      column = 1;
    } else if (!(d.valid && d.c == '\r')) {
      ++column;
    }
    i += length;
  }
  e.column = column;
  return e;
}

}  // namespace json5_detail

std::expected<bool, ParseError> read_json5(std::string_view input, Json5Sink& sink) {
  return read_json5_into(input, sink);
}

}  // namespace kavrel::json

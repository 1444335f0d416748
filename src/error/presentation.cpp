/*
 * Turns an evaluation error into text: title and message, the source excerpt with carets, then the
 * calls. The pieces go to a TextSink, and a failed write stops the rest and is passed up as false.
 * Positions are byte offsets into the source, but columns and carets are measured on the rendered
 * line, so that tabs, escapes and wide characters keep the carets under the right text. The input
 * is decoded as well-formed UTF-8 without checks, which callers must ensure. Looking up a kind by
 * name is separate and uses ICU for character classes and upper case.
 */
#include "error/presentation.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "base/utf8.hpp"
#include "execution/grapheme_width.hpp"
#include "execution/output_events.hpp"

namespace kavrel {

namespace {

// One code point of well-formed UTF-8 at s[i]; advances i.
char32_t next_code_point(std::string_view s, size_t& i) {
  const DecodedChar d = utf8_decode_valid(s, i);
  i += d.length;
  return d.c;
}

// Terminal columns of rendered text; every width of this file comes from here.
size_t display_width(std::string_view text) { return text_display_width_graphemes(text); }

// The C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

void append_hex(std::string& out, uint32_t v) {
  static constexpr char digits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  // Digits come out lowest first and are written back in reverse: 0x1b stores "b", "1" and appends
  // "1b". The loop body runs before the test so that zero gives "0", and eight places hold any
  // 32-bit value.
  do {
    buf[n++] = digits[v & 0xF];
    v >>= 4;
  } while (v);
  while (n) out += buf[--n];
}

// "\n", "\r", or "\u{hex}" for the other control characters.
void append_control_escape(std::string& out, char32_t c) {
  if (c == U'\n') {
    out += "\\n";
  } else if (c == U'\r') {
    out += "\\r";
  } else {
    out += "\\u{";
    append_hex(out, uint32_t(c));
    out += '}';
  }
}

// A message as the first line shows it: its own line feeds and tabs stay,
// and other control characters are escaped as the excerpt below escapes them,
// so that a character quoted from the source or from data reads the same in
// both and never reaches a terminal raw.
std::string message_text(std::string_view message) {
  std::string out;
  for (size_t i = 0; i < message.size();) {
    const size_t from = i;
    const char32_t c = next_code_point(message, i);
    if (c == U'\n' || c == U'\t' || !is_control(c)) out.append(message.substr(from, i - from));
    else append_control_escape(out, c);
  }
  return out;
}

size_t line_start_before(std::string_view text, uint64_t pos) {
  // The search begins before `pos`, so a line feed at `pos` belongs to the line it ends. In
  // "ab\ncd", 4 gives 3 and 2 gives 0.
  size_t lf = text.rfind('\n', pos == 0 ? 0 : pos - 1);
  if (pos == 0 || lf == std::string_view::npos) return 0;
  return lf + 1;
}

}  // namespace

std::string error_kind_title(const ErrorKind& kind) {
  std::string title(kind.name());
  switch (kind.code()) {
    case ErrorCode::Unsupported:
    case ErrorCode::Interrupt:
    case ErrorCode::Timeout: return title;
    default: return title + " ERROR";
  }
}

std::optional<ErrorKind> error_kind_from_name(std::string_view name) {
  if (name.empty()) return std::nullopt;
  std::vector<UChar> utf16;
  for (size_t i = 0; i < name.size();) {
    char32_t c = next_code_point(name, i);
    bool word = c == U'_' || u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC) ||
                u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
    if (!word) return std::nullopt;
    if (c >= 0x10000) {
      // ICU works on UTF-16, so code points above U+FFFF become a surrogate pair: U+10400 gives
      // D801 DC00.
      utf16.push_back(UChar(0xD800 + ((c - 0x10000) >> 10)));
      utf16.push_back(UChar(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      utf16.push_back(UChar(c));
    }
  }
  // Full case mapping may lengthen the text (ß → SS); ask for the size first.
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = u_strToUpper(nullptr, 0, utf16.data(), int32_t(utf16.size()), "", &status);
  std::vector<UChar> upper16(size_t(n) + 1);
  // The sizing call reports a buffer overflow by design, and ICU functions do nothing when handed
  // a failed status, so it is reset. The empty locale is the root one, which keeps the mapping
  // independent of the user's language.
  status = U_ZERO_ERROR;
  u_strToUpper(upper16.data(), int32_t(upper16.size()), utf16.data(), int32_t(utf16.size()), "", &status);
  KV_CHECK(U_SUCCESS(status), "upper-case mapping");
  std::string upper;
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(upper16.data(), i, n, c);
    append_utf8(upper, char32_t(c));
  }
  // Built-in kinds are the codes below Custom, so one added after it would not be found by name. A
  // valid word that matches none becomes a custom kind in upper case.
  for (uint8_t code = 0; code < uint8_t(ErrorCode::Custom); ++code)
    if (error_code_name(ErrorCode(code)) == upper) return ErrorKind(ErrorCode(code));
  return ErrorKind::custom(make_text(std::move(upper)));
}

std::string render_excerpt_text(std::string_view text) {
  std::string out;
  size_t width = 0;  // of everything rendered so far
  size_t measured = 0;
  auto width_now = [&] {
    // Only the text added since the last tab is measured, and in one piece, so a character made of
    // several code points is not counted in parts.
    width += display_width(std::string_view(out).substr(measured));
    measured = out.size();
    return width;
  };
  for (size_t i = 0; i < text.size();) {
    size_t from = i;
    char32_t c = next_code_point(text, i);
    if (c == U'\t') {
      // After "ab" the width is 2 and the tab adds 2 spaces; at a multiple of 4 it adds a full 4.
      out.append(4 - width_now() % 4, ' ');
    } else if (is_control(c)) {
      append_control_escape(out, c);
    } else {
      out.append(text.substr(from, i - from));
    }
  }
  return out;
}

LineColumn span_line_column(const SourceSpan& span) {
  std::string_view text = span.source->text;
  uint64_t line = 1;
  // Counts the line feeds before the span, so `start` must not lie beyond the text.
  for (size_t i = 0; i < span.start; ++i) line += text[i] == '\n';
  size_t start = line_start_before(text, span.start);
  // For "\tx" with the span at "x", the tab renders as 4 spaces and the column is 5.
  uint64_t column = 1 + display_width(render_excerpt_text(text.substr(start, span.start - start)));
  return {line, column};
}

bool format_span_excerpt(const SourceSpan& span, std::string_view label, TextSink& sink) {
  std::string_view text = span.source->text;
  size_t start = line_start_before(text, span.start);
  size_t end = text.find('\n', span.start);
  if (end == std::string_view::npos) end = text.size();
  LineColumn at = span_line_column(span);
  // A span over several lines is cut at the end of its first, the one line shown.
  size_t upto = std::min<uint64_t>(end, span.end);
  uint64_t w = display_width(render_excerpt_text(text.substr(start, upto - start)));
  // Text up to the span 4 columns wide and up to its end 7 wide give column 5 and 8 - 5 = 3
  // carets. An empty span still gets one, and comparing first keeps the unsigned subtraction from
  // wrapping.
  uint64_t carets = w + 1 > at.column ? w + 1 - at.column : 1;

  std::string out = " ";
  out += label;
  out += ' ';
  // The source name is rendered too, so control characters in it are escaped.
  out += render_excerpt_text(span.source->name);
  out += ':' + std::to_string(at.line) + ':' + std::to_string(at.column) + '\n';
  out += render_excerpt_text(text.substr(start, end - start));
  out += '\n';
  out.append(at.column - 1, ' ');
  out.append(carets, '^');
  return sink.write(out);
}

bool format_error_traceback(const EvalError& error, TextSink& sink) {
  std::string head = error_kind_title(error.kind);
  head += ": ";
  head += message_text(error.message);
  head += '\n';
  if (!sink.write(head) || !format_span_excerpt(error.span, "-->", sink)) return false;
  // An excerpt ends without a line feed, so each call writes one first and the whole text ends at
  // its last caret.
  auto call = [&](const CallSite& c) { return sink.write("\n") && format_span_excerpt(c.span, "called from", sink); };
  const size_t n = error.calls.size();
  for (size_t i = 0; i < std::min<size_t>(n, 3); ++i)
    if (!call(error.calls[i])) return false;
  // With up to six calls the second loop goes on from the fourth, and does nothing for three or
  // fewer. With eight, calls 0 to 2 are shown, then "2 more calls", then 5 to 7.
  size_t rest = 3;
  if (n > 6) {
    if (!sink.write("\n ... " + std::to_string(n - 6) + " more calls")) return false;
    rest = n - 3;
  }
  for (size_t i = rest; i < n; ++i)
    if (!call(error.calls[i])) return false;
  return true;
}

std::string error_display_text(const EvalError& error) {
  std::string out;
  StringSink sink(out);
  // The result can be ignored because StringSink's write always answers true.
  format_error_traceback(error, sink);
  return out;
}

}  // namespace kavrel

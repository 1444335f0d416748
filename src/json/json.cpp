/*
 * Reads JSON text into Value trees and writes them back, compact or indented. One
 * recursive-descent Parser does all the reading: parse runs it over a whole document, while
 * PullReader exposes its steps so that a caller can walk containers piece by piece. Its methods
 * return false on failure and keep only the first error, with line and column, so callers just
 * pass false upwards. Numbers stay as their source text throughout and are converted only on
 * request by number_as_u64 and number_as_i64.
 */
#include "json/json.hpp"

#include <charconv>
#include <unordered_map>

#include "base/utf8.hpp"

namespace kavrel::json {

Value Value::boolean(bool b) {
  Value v;
  v.kind = Kind::Bool;
  v.flag = b;
  return v;
}

// The digits are stored unchecked and write_to copies them out verbatim, so the caller must pass a
// valid JSON number. Keeping text preserves precision and spelling, such as 1.50.
Value Value::number(std::string digits) {
  Value v;
  v.kind = Kind::Number;
  v.text = std::move(digits);
  return v;
}

Value Value::integer(std::int64_t i) { return number(std::to_string(i)); }
Value Value::unsigned_integer(std::uint64_t i) { return number(std::to_string(i)); }

Value Value::string(std::string s) {
  Value v;
  v.kind = Kind::String;
  v.text = std::move(s);
  return v;
}

Value Value::array(std::vector<Value> items) {
  Value v;
  v.kind = Kind::Array;
  v.items = std::move(items);
  return v;
}

Value Value::object(std::vector<Member> members) {
  Value v;
  v.kind = Kind::Object;
  v.members = std::move(members);
  return v;
}

// Returns null for a missing key and for a value that is not an object. The pointer refers into
// members, so adding a member can invalidate it.
const Value* Value::find(std::string_view key) const {
  if (kind != Kind::Object) return nullptr;
  for (const auto& m : members)
    if (m.first == key) return &m.second;
  return nullptr;
}

// A known key keeps its position and only its value changes; a new one goes to the end. The kind
// is left alone, so the value must already be an object for find and the writers to see the
// member.
void Value::set(std::string key, Value v) {
  for (auto& m : members)
    if (m.first == key) {
      m.second = std::move(v);
      return;
    }
  members.emplace_back(std::move(key), std::move(v));
}

// Compares the stored form, not the meaning: 1 and 1.0 differ as numbers, and objects are equal
// only when their members come in the same order.
bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
  case Kind::Null: return true;
  case Kind::Bool: return a.flag == b.flag;
  case Kind::Number:
  case Kind::String: return a.text == b.text;
  case Kind::Array: return a.items == b.items;
  case Kind::Object: return a.members == b.members;
  }
  return false;
}

std::string ParseError::text() const {
  return reason + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace detail {

// The reading state. line_start is the offset of the current line's first byte, so a column is a
// byte count from there, not a character count. depth is the number of containers now open.
struct Parser {
  std::string_view in;
  std::size_t pos = 0;
  std::size_t line = 1;
  std::size_t line_start = 0;
  int depth = 0;
  std::optional<ParseError> err;

  bool at_end() const { return pos >= in.size(); }
  // Must not be called at the end of input. The unsigned result lets bytes from 0x80 up compare as
  // large values.
  unsigned char peek() const { return static_cast<unsigned char>(in[pos]); }

  // Keeps line and line_start in step with pos. Code that changes pos directly must therefore
  // never cross a line feed.
  void advance() {
    if (in[pos] == '\n') {
      ++line;
      line_start = pos + 1;
    }
    ++pos;
  }

  // The offending byte counts as read; at the end of input the whole line does.
  bool fail(std::string_view reason) {
    // The first error wins, so an outer method that fails again cannot hide the original cause.
    // For "[1,x" the error is at offset 3, which gives column 4.
    if (err) return false;
    std::size_t upto = at_end() ? in.size() : pos + 1;
    if (!at_end() && in[pos] == '\n') upto = pos; // never past the line's end
    err = ParseError{std::string(reason), line, upto - line_start};
    return false;
  }

  // An error where reading stopped: the last byte consumed ends the column.
  bool fail_after(std::string_view reason) {
    if (err) return false;
    err = ParseError{std::string(reason), line, pos - line_start};
    return false;
  }

  void skip_ws() {
    while (!at_end()) {
      char c = in[pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      advance();
    }
  }

  // Chooses the rule by the first byte after white space. White space behind the value is left to
  // the caller, and after a failure out may hold a partly filled container.
  bool value(Value& out) {
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value");
    char c = in[pos];
    switch (c) {
    case 'n': return ident("null", out, Value::null());
    case 't': return ident("true", out, Value::boolean(true));
    case 'f': return ident("false", out, Value::boolean(false));
    case '"': {
      advance();
      std::string s;
      if (!string_body(s)) return false;
      out = Value::string(std::move(s));
      return true;
    }
    case '[': return array(out);
    case '{': return object(out);
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return number(out);
      return fail("expected value");
    }
  }

  // Consumes byte by byte so that an error names the first byte that differs: "nux" fails at
  // column 3. What follows the word is not examined, so "nullx" leaves the x for the caller to
  // refuse.
  bool ident(std::string_view word, Value& out, Value v) {
    for (char w : word) {
      if (at_end()) return fail("EOF while parsing a value");
      if (in[pos] != w) return fail("expected ident");
      advance();
    }
    out = std::move(v);
    return true;
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Checks the JSON grammar and then stores the exact slice read, so "-0.5e+3" is kept as written.
  // No value is computed, hence no overflow or rounding here.
  bool number(Value& out) {
    std::size_t start = pos;
    if (in[pos] == '-') advance();
    if (at_end()) return fail("EOF while parsing a value");
    if (in[pos] == '0') {
      advance();
      // A zero may not be followed by another digit: "01" fails at column 2.
      if (!at_end() && digit(in[pos])) return fail("invalid number");
    } else if (digit(in[pos])) {
      while (!at_end() && digit(in[pos])) advance();
    } else {
      return fail("invalid number");
    }
    if (!at_end() && in[pos] == '.') {
      advance();
      if (at_end()) return fail("EOF while parsing a value");
      if (!digit(in[pos])) return fail("invalid number");
      while (!at_end() && digit(in[pos])) advance();
    }
    if (!at_end() && (in[pos] == 'e' || in[pos] == 'E')) {
      advance();
      if (!at_end() && (in[pos] == '+' || in[pos] == '-')) advance();
      if (at_end()) return fail("EOF while parsing a value");
      if (!digit(in[pos])) return fail("invalid number");
      while (!at_end() && digit(in[pos])) advance();
    }
    out = Value::number(std::string(in.substr(start, pos - start)));
    return true;
  }

  static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads four digits, highest first: 00e9 builds up 0, 0, 14 and then 14 * 16 + 9 = 233. On
  // success pos is just behind the last digit.
  bool hex4(unsigned& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) return fail("EOF while parsing a string");
      int h = hex_value(in[pos]);
      if (h < 0) return fail("invalid escape");
      cp = cp * 16 + static_cast<unsigned>(h);
      advance();
    }
    return true;
  }

  bool unicode_escape(std::string& s) {
    unsigned cp;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      // hex4 has already moved past the escape, so this steps back to let the error name its last
      // digit.
      --pos;
      return fail("invalid unicode code point");
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (at_end()) return fail("EOF while parsing a string");
      if (in[pos] != '\\') return fail("lone leading surrogate in hex escape");
      advance();
      if (at_end()) return fail("EOF while parsing a string");
      if (in[pos] != 'u') return fail("unexpected end of hex escape");
      advance();
      unsigned lo;
      if (!hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) {
        --pos; // the error names the last digit of the second escape
        return fail("invalid unicode code point");
      }
      // Each half carries ten bits. For D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    append_utf8(s, char32_t(cp));
    return true;
  }

  // Raw bytes must be well-formed UTF-8: a string value is always valid text.
  bool utf8_sequence(std::string& s) {
    const Utf8Sequence q = utf8_sequence_at(in, pos);
    if (q.length != 0) {
      s.append(in.substr(pos, q.length));
      pos += q.length;  // no newline among them
      return true;
    }
    const std::size_t lead = pos;
    pos += q.stop;
    if (q.truncated) return fail("EOF while parsing a string");
    // Goes on only when the byte after the lead is a continuation byte that its lead does not
    // allow. In the other cases pos already stands on the byte to blame.
    if (q.stop != 1 || (peek() & 0xC0) != 0x80) return fail("invalid unicode code point");
    // A second byte out of its lead's range (an overlong form, a surrogate,
    // beyond U+10FFFF): the sequence is read to its end before it is
    // refused, so the error names its last byte.
    const std::size_t end = lead + utf8_sequence_length(static_cast<unsigned char>(in[lead]));
    for (++pos; pos < end; ++pos) {
      if (at_end()) return fail("EOF while parsing a string");
      if ((peek() & 0xC0) != 0x80) return fail("invalid unicode code point");
    }
    // The loop ended one past the sequence, and fail counts the byte at pos as read. For ED A0 80
    // right after a quote that opens the line, pos goes back from 4 to 3 and the column is 4.
    --pos;
    return fail("invalid unicode code point");
  }

  // Starts behind the opening quote and consumes the closing one. Decoded text is appended to s,
  // so callers pass an empty string. Both keys and string values are read here.
  bool string_body(std::string& s) {
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      unsigned char c = peek();
      if (c == '"') {
        advance();
        return true;
      }
      // This also refuses a raw line feed, so a string never spans lines and the line count holds.
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        advance();
        if (at_end()) return fail("EOF while parsing a string");
        char e = in[pos];
        switch (e) {
        case '"': s += '"'; break;
        case '\\': s += '\\'; break;
        case '/': s += '/'; break;
        case 'b': s += '\b'; break;
        case 'f': s += '\f'; break;
        case 'n': s += '\n'; break;
        case 'r': s += '\r'; break;
        case 't': s += '\t'; break;
        case 'u':
          advance();
          if (!unicode_escape(s)) return false;
          // unicode_escape has consumed its digits, so the shared advance below must be skipped.
          continue;
        default: return fail("invalid escape");
        }
        advance();
        continue;
      }
      if (c >= 0x80) {
        if (!utf8_sequence(s)) return false;
        continue;
      }
      s += static_cast<char>(c);
      advance();
    }
  }

  bool enter() {
    // Bounds the recursion of value, array and object, so deep nesting yields an error instead of
    // exhausting the stack. The bracket is still unread at that moment, so the error names it.
    if (++depth > max_depth) return fail("recursion limit exceeded");
    advance();
    return true;
  }

  // Consumes the closing bracket when it is next.
  bool close_if(char close) {
    // The caller must have ruled out the end of input. Lowering depth here pairs with enter, so
    // siblings do not add up and only true nesting counts.
    if (in[pos] != close) return false;
    advance();
    --depth;
    return true;
  }

  // Past the opening bracket; empty tells a container already closed.
  bool open(char close, const char* eof_reason, bool& empty) {
    // The kind of opening bracket is not checked; the caller has already seen it. empty is set
    // only when the result is true.
    if (!enter()) return false;
    skip_ws();
    if (at_end()) return fail(eof_reason);
    empty = close_if(close);
    return true;
  }

  enum class Next { Item, Closed, Failed };

  // After an item: the bracket closes the container, a comma must lead to another item.
  Next after_item(char close, const char* eof_reason, const char* expected) {
    skip_ws();
    // The comma operator records the error first and then returns Failed, as in the cases below.
    if (at_end()) return fail(eof_reason), Next::Failed;
    if (close_if(close)) return Next::Closed;
    if (in[pos] != ',') return fail(expected), Next::Failed;
    advance();
    skip_ws();
    if (at_end()) return fail("EOF while parsing a value"), Next::Failed;
    // Looking past the comma gives "[1,]" its own message, at the bracket in column 4.
    if (in[pos] == close) return fail("trailing comma"), Next::Failed;
    // pos now stands on the first byte of the next item, which member_key relies on, since it
    // skips no white space before the key.
    return Next::Item;
  }

  bool array(Value& out) {
    out = Value::array();
    bool empty = false;
    if (!open(']', "EOF while parsing a list", empty)) return false;
    if (empty) return true;
    for (;;) {
      Value item;
      if (!value(item)) return false;
      out.items.push_back(std::move(item));
      if (Next n = after_item(']', "EOF while parsing a list", "expected `,` or `]`"); n != Next::Item)
        return n == Next::Closed;
    }
  }

  // A repeated key keeps its first place and takes the later value; the index
  // keeps large objects linear.
  static void add_member(Value& out, std::unordered_map<std::string, size_t>& index, std::string key, Value v) {
    auto& ms = out.members;
    // Small objects are scanned directly, which spares them the hash table. Once 16 members exist,
    // the index is filled from them a single time and kept up from then on.
    if (ms.size() < 16) {
      for (auto& m : ms)
        if (m.first == key) {
          m.second = std::move(v);
          return;
        }
    } else {
      if (index.empty())
        for (size_t i = 0; i < ms.size(); ++i) index.emplace(ms[i].first, i);
      // ms.size() is the place the new member is about to get below, so the index always maps a
      // key to its position. The key is copied here because it is moved into the member
      // afterwards.
      auto [it, added] = index.emplace(key, ms.size());
      if (!added) {
        ms[it->second].second = std::move(v);
        return;
      }
    }
    ms.emplace_back(std::move(key), std::move(v));
  }

  // A member's key and its colon; at the key's first byte.
  bool member_key(std::string& key) {
    if (in[pos] != '"') return fail("key must be a string");
    advance();
    if (!string_body(key)) return false;
    skip_ws();
    if (at_end()) return fail("EOF while parsing an object");
    if (in[pos] != ':') return fail("expected `:`");
    advance();
    return true;
  }

  bool object(Value& out) {
    out = Value::object();
    std::unordered_map<std::string, size_t> index;
    bool empty = false;
    if (!open('}', "EOF while parsing an object", empty)) return false;
    if (empty) return true;
    for (;;) {
      // A new string for every member, because string_body appends to what it is given.
      std::string key;
      if (!member_key(key)) return false;
      Value v;
      if (!value(v)) return false;
      add_member(out, index, std::move(key), std::move(v));
      if (Next n = after_item('}', "EOF while parsing an object", "expected `,` or `}`"); n != Next::Item)
        return n == Next::Closed;
    }
  }
};

}  // namespace detail

std::expected<Value, ParseError> parse(std::string_view input) {
  detail::Parser p;
  p.in = input;
  Value v;
  if (p.value(v)) {
    p.skip_ws();
    // The result can be ignored, since the check of err below decides the outcome. Without this
    // step "1 2" would parse as 1.
    if (!p.at_end()) p.fail("trailing characters");
  }
  if (p.err) return std::unexpected(std::move(*p.err));
  return v;
}

// The parser holds only a view of the input, so the text must outlive the reader.
PullReader::PullReader(std::string_view input) : p_(std::make_unique<detail::Parser>()) { p_->in = input; }
// Defined here because destroying the unique_ptr needs the complete Parser type, which only this
// source file has.
PullReader::~PullReader() = default;

// Skips white space but consumes nothing else, so the caller can choose between opening a
// container and reading a value. The end of input gives no value and records no error.
std::optional<char> PullReader::peek() {
  p_->skip_ws();
  if (p_->at_end()) return std::nullopt;
  return p_->in[p_->pos];
}

// Call this only after peek has shown the opening brace, as the bracket is consumed unchecked. If
// empty is false, key and value follow, then next_in_object, repeated while it reports more. When
// empty is true the object is already closed.
bool PullReader::open_object(bool& empty) { return p_->open('}', "EOF while parsing an object", empty); }
bool PullReader::open_array(bool& empty) { return p_->open(']', "EOF while parsing a list", empty); }

// Reads the colon too, so value comes next. The name is appended to out, which should be empty.
bool PullReader::key(std::string& out) { return p_->member_key(out); }

// False means a syntax error; a normal end of the object returns true with more set to false.
bool PullReader::next_in_object(bool& more) {
  auto n = p_->after_item('}', "EOF while parsing an object", "expected `,` or `}`");
  more = n == detail::Parser::Next::Item;
  return n != detail::Parser::Next::Failed;
}

bool PullReader::next_in_array(bool& more) {
  auto n = p_->after_item(']', "EOF while parsing a list", "expected `,` or `]`");
  more = n == detail::Parser::Next::Item;
  return n != detail::Parser::Next::Failed;
}

// Reads a whole subtree in one step, and containers opened through the reader count toward the
// same depth limit.
bool PullReader::value(Value& out) { return p_->value(out); }

// Meant for the end of the document: once the outermost value is read, only white space may
// remain.
bool PullReader::finish() {
  p_->skip_ws();
  if (!p_->at_end()) return p_->fail("trailing characters");
  return true;
}

bool PullReader::fail_after(std::string_view reason) { return p_->fail_after(reason); }
// Blames the next unread byte, whereas fail_after ends the column at the last byte read. Neither
// replaces an earlier error.
bool PullReader::fail_at(std::string_view reason) { return p_->fail(reason); }
// With no error recorded this returns a default ParseError, so a failed call should come first.
ParseError PullReader::error() const { return p_->err.value_or(ParseError{}); }

// Plain bytes are copied in runs: run marks the first byte not yet written, and each escaped byte
// flushes the run before it. Bytes from 0x80 up pass unchanged and unchecked, so valid UTF-8 in
// stays valid UTF-8 out.
void write_string(std::string& out, std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  // Writes the rest after the last escape, or the whole string when nothing needed escaping.
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// Appends to out instead of returning a string, so nested values share one buffer. Members come
// out in stored order and no spaces are added.
void write_to(std::string& out, const Value& v) {
  switch (v.kind) {
  case Kind::Null: out += "null"; return;
  case Kind::Bool: out += v.flag ? "true" : "false"; return;
  case Kind::Number: out += v.text; return;
  case Kind::String: write_string(out, v.text); return;
  case Kind::Array: {
    out += '[';
    bool first = true;
    for (const auto& item : v.items) {
      if (!first) out += ',';
      first = false;
      write_to(out, item);
    }
    out += ']';
    return;
  }
  case Kind::Object: {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.members) {
      if (!first) out += ',';
      first = false;
      write_string(out, key);
      out += ':';
      write_to(out, item);
    }
    out += '}';
    return;
  }
  }
}

std::string write(const Value& v) {
  std::string out;
  write_to(out, v);
  return out;
}

namespace {

void newline(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// Elements stand one level deeper than their brackets. Empty containers and scalars go to
// write_to, so an empty array stays [] on one line.
void write_indented_to(std::string& out, const Value& v, int level) {
  if (v.kind == Kind::Array && !v.items.empty()) {
    out += '[';
    bool first = true;
    for (const auto& item : v.items) {
      if (!first) out += ',';
      first = false;
      newline(out, level + 1);
      write_indented_to(out, item, level + 1);
    }
    newline(out, level);
    out += ']';
  } else if (v.kind == Kind::Object && !v.members.empty()) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : v.members) {
      if (!first) out += ',';
      first = false;
      newline(out, level + 1);
      write_string(out, key);
      out += ": ";
      write_indented_to(out, item, level + 1);
    }
    newline(out, level);
    out += '}';
  } else {
    write_to(out, v);
  }
}

}  // namespace

std::string write_indented(const Value& v) {
  std::string out;
  write_indented_to(out, v, 0);
  return out;
}

// Accepts digits only, so "1.0", "1e3" and "-0" give no value even where they equal a whole
// number. The check runs before the conversion.
std::optional<std::uint64_t> number_as_u64(const Value& v) {
  if (!v.is_number() || v.text.empty()) return std::nullopt;
  for (char c : v.text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t out = 0;
  auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  // A number too large for the type, such as 18446744073709551616, is reported by from_chars and
  // gives no value instead of wrapping.
  if (ec != std::errc{} || p != v.text.data() + v.text.size()) return std::nullopt;
  return out;
}

std::optional<std::int64_t> number_as_i64(const Value& v) {
  if (!v.is_number() || v.text.empty()) return std::nullopt;
  std::size_t i = v.text[0] == '-' ? 1 : 0;
  // A lone minus sign has no digits to convert.
  if (i == v.text.size()) return std::nullopt;
  for (; i < v.text.size(); ++i)
    if (v.text[i] < '0' || v.text[i] > '9') return std::nullopt;
  std::int64_t out = 0;
  // The sign is parsed together with the digits, so the lowest value, -9223372036854775808, is
  // still accepted and one below it is not.
  auto [p, ec] = std::from_chars(v.text.data(), v.text.data() + v.text.size(), out);
  if (ec != std::errc{} || p != v.text.data() + v.text.size()) return std::nullopt;
  return out;
}

// Names a value for error messages. Scalars show their content, with strings quoted and escaped,
// while containers show only their kind, which keeps the message short.
std::string describe(const Value& v) {
  switch (v.kind) {
  case Kind::Null: return "null";
  case Kind::Bool: return v.flag ? "boolean `true`" : "boolean `false`";
  case Kind::Number: return "number " + v.text;
  case Kind::String: {
    std::string s = "string ";
    write_string(s, v.text);
    return s;
  }
  case Kind::Array: return "sequence";
  case Kind::Object: return "map";
  }
  return "value";
}

// A number 5 where "a string" was wanted gives: invalid type: number 5, expected a string.
std::string type_mismatch(const Value& found, std::string_view wanted) {
  return "invalid type: " + describe(found) + ", expected " + std::string(wanted);
}

}  // namespace kavrel::json

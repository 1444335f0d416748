#pragma once
// JSON values, reader and compact and indented writers shared by the front ends and the system functions.
// Numbers keep the exact text they were written in; objects keep their members in insertion order.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavrel::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Value;
using Member = std::pair<std::string, Value>;

struct Value {
  Kind kind = Kind::Null;
  bool flag = false;           // Bool
  std::string text;            // Number (its exact text) or String (UTF-8)
  std::vector<Value> items;    // Array
  std::vector<Member> members; // Object, insertion order, unique keys

  static Value null() { return {}; }
  static Value boolean(bool b);
  // `digits` must already be a valid JSON number text.
  static Value number(std::string digits);
  static Value integer(std::int64_t v);
  static Value unsigned_integer(std::uint64_t v);
  static Value string(std::string s);
  static Value array(std::vector<Value> items = {});
  static Value object(std::vector<Member> members = {});

  bool is_null() const { return kind == Kind::Null; }
  bool is_bool() const { return kind == Kind::Bool; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_string() const { return kind == Kind::String; }
  bool is_array() const { return kind == Kind::Array; }
  bool is_object() const { return kind == Kind::Object; }

  // Object member lookup; null when absent or when this is not an object.
  const Value* find(std::string_view key) const;
  // Appends, or replaces the value of an existing key in its place.
  void set(std::string key, Value v);
  void push(Value v) { items.push_back(std::move(v)); }
};

bool operator==(const Value& a, const Value& b);

inline constexpr int max_depth = 128;

// The reason, then " at line L column C" (column: bytes of that line read up to the error).
struct ParseError {
  std::string reason;
  std::size_t line = 1;
  std::size_t column = 0;
  std::string text() const;
};

std::expected<Value, ParseError> parse(std::string_view input);

namespace detail {
struct Parser;
}

// One JSON text read a token at a time, for readers that check types as they go; positions and
// lexical messages are parse()'s. Each step returns false once reading has failed.
class PullReader {
 public:
  explicit PullReader(std::string_view input);
  ~PullReader();

  // The next byte after white space; nothing at the end.
  std::optional<char> peek();
  // At '{' or '[': past it; `empty` tells a container already closed.
  bool open_object(bool& empty);
  bool open_array(bool& empty);
  // A member's key and its colon.
  bool key(std::string& out);
  // After a member or element: closed, or `more` follows past the comma.
  bool next_in_object(bool& more);
  bool next_in_array(bool& more);
  bool value(Value& out);
  // Only white space may follow.
  bool finish();
  // Fails where reading stopped (the last byte consumed ends the column), or at the next byte.
  bool fail_after(std::string_view reason);
  bool fail_at(std::string_view reason);
  ParseError error() const;

 private:
  std::unique_ptr<detail::Parser> p_;
};

// Compact text: no white space, members in order, numbers as kept.
std::string write(const Value& v);
void write_to(std::string& out, const Value& v);
void write_string(std::string& out, std::string_view s);
// Each member and element on its own line, two spaces per level, "key": value, empty
// containers as [] and {}, no line end after the last bracket.
std::string write_indented(const Value& v);

// A number text of decimal digits only (no sign, point or exponent) below 2^64.
std::optional<std::uint64_t> number_as_u64(const Value& v);
// A number text that reads as a 64-bit signed integer (optional minus, digits only).
std::optional<std::int64_t> number_as_i64(const Value& v);

// Short description of a value's kind for type-mismatch texts ("null", "a boolean `true`", ...).
std::string describe(const Value& v);
// "invalid type: <found>, expected <wanted>"
std::string type_mismatch(const Value& found, std::string_view wanted);

}  // namespace kavrel::json

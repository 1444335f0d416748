#pragma once
// The JSON5 reader behind •json: one pass over the text with a depth counter,
// handed to a sink. Numbers keep a text the value walk reads again: an
// integer (decimal or hexadecimal, within the signed or unsigned 128-bit
// range) as optional "-" and decimal digits, every other number with a point
// or an exponent, or as "NaN", "Infinity" or "-Infinity".

#include <expected>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace kavrel::json {

// Deeper documents fail with "recursion limit exceeded".
inline constexpr int json5_max_depth = 1000;

// What the reader hands over, in document order: each member's key comes
// before its value. A method that answers false stops the reading. A text
// handed over lies in the document or in the reader's own room, and only
// for the call; a string comes with whether every byte of it is ASCII.
class Json5Sink {
 public:
  virtual ~Json5Sink() = default;
  virtual bool null() = 0;
  virtual bool boolean(bool b) = 0;
  virtual bool number(std::string_view text) = 0;
  virtual bool string(std::string_view s, bool ascii) = 0;
  virtual bool begin_array() = 0;
  virtual bool end_array() = 0;
  virtual bool begin_object() = 0;
  virtual bool key(std::string_view k) = 0;
  // The key the sink expects next, if any: when the document holds it
  // there as it stands (its bytes, then the quote), it is handed to
  // expected_key instead of key. Nothing, or a text with no quote,
  // apostrophe, backslash, CR or LF.
  virtual std::string_view next_key() { return {}; }
  virtual bool expected_key(std::string_view k) { return key(k); }
  virtual bool end_object() = 0;
};

// The document to the sink: true when read whole, false when the sink
// stopped it, or the failure. Failures name their condition, at the character
// where reading stopped (the end of the text for the EOF messages); columns
// count characters, and LF, CR, CR LF, U+2028 and U+2029 end lines.
std::expected<bool, ParseError> read_json5(std::string_view input, Json5Sink& sink);

}  // namespace kavrel::json

// Values of the language as JSON: arrays as objects with their shape, numbers
// that JSON cannot say exactly as one-member objects.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "array/error.hpp"
#include "array/item.hpp"
#include "base/core.hpp"
#include "json/json.hpp"
#include "number/rational.hpp"

namespace kavrel {

// Failures are owned texts; with numbers_as_floats every JSON number is a float.
std::expected<Item, std::string> array_from_json(const json::Value& v, bool numbers_as_floats);
std::expected<Item, std::string> element_from_json(const json::Value& v, bool numbers_as_floats);
std::expected<BigInt, std::string> decimal_integer_from_json(const json::Value& pair, size_t index);

// The most that writing one value may cost, as value_json_cost counts; a
// value above it is refused with LIMIT and VALUE_TOO_LARGE.
inline constexpr uint64_t VALUE_PROTOCOL_LIMIT = uint64_t(512) << 20;
inline constexpr const char* VALUE_TOO_LARGE = "value is too large for the value protocol";
// Arrays nested deeper are refused with LIMIT and VALUE_TOO_DEEP before the
// walks that write a value recurse that far. Prototypes double the answer per
// level, so nothing this deep fits VALUE_PROTOCOL_LIMIT anyway; the bound also
// keeps an answer within the depth that the protocol's own reader accepts.
inline constexpr int VALUE_PROTOCOL_DEPTH = json::max_depth / 2 - 4;
inline constexpr const char* VALUE_TOO_DEEP = "value is nested too deeply for the value protocol";

// The memory that value_to_json and json::write would take for the value (the
// records of its JSON values and its compact text), counted without making
// them. Past `cap`, or past VALUE_PROTOCOL_DEPTH levels of arrays, the count
// stops early and gives some number above cap.
uint64_t value_json_cost(const Item& value, uint64_t cap = VALUE_PROTOCOL_LIMIT);
// None when the value may be written; else why not (VALUE_TOO_LARGE or
// VALUE_TOO_DEEP). The walks that write a value recurse, so this comes first.
const char* value_protocol_refusal(const Item& value);

// None when the value holds a function or an operator anywhere. The caller
// checks value_protocol_refusal first: the writer itself does not bound its size.
std::optional<json::Value> value_to_json(const Item& value);
std::optional<json::Value> element_to_json(const Item& value);
json::Value optional_texts_to_json(const std::vector<Text>& texts);

// The exact number rules shared with the JSON system functions: a JSON number
// text as an integer, a float (bare DOMAIN when not finite) or a big integer;
// an integer or a whole rational as a JSON number, none for anything else.
KindResult<Item> json_number_to_item(const std::string& text);
std::optional<json::Value> item_to_json_number(const Item& it);

// Shortest round-trip text of a finite float, always with a point or an exponent.
std::string protocol_float_text(double x);

}  // namespace kavrel

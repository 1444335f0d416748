// Small walks that gather what each element of a sequence yields, for other
// subsystems: standard-input text of reference cases, XML attribute records,
// digit masking of formatted floats and the matches of a regular expression.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "array/array.hpp"
#include "execution/control.hpp"

namespace kavrel {

// The entries of a keyed vector under construction, keys and items paired.
struct KeyedEntryBuilder {
  std::vector<Text> keys;
  std::vector<Item> items;
};
void keyed_entries_push(KeyedEntryBuilder& b, Text key, Item item);
// The name as a shared key, the value as a character vector.
void keyed_entry_from_string(KeyedEntryBuilder& b, std::string_view name, std::string_view value);

// Each line and a line feed, in order, appended to the text.
void join_input_lines(std::span<const std::string> lines, std::string& text);

struct XmlAttributeRead {
  std::string namespace_uri;  // empty: no namespace
  std::string local_name;
  std::string value;
};
// The prefix the element's in-scope declarations bind to a namespace URI.
using XmlPrefixLookup = std::function<std::optional<std::string>(std::string_view uri)>;
// One entry per attribute in document order, named prefix:local when the
// namespace has a non-empty prefix, else by the local name.
void xml_attribute_entries(std::span<const XmlAttributeRead> attributes, const XmlPrefixLookup& prefix_of,
                           KeyedEntryBuilder& b);

// Copies a number's text, writing each significant digit after the 16th as
// "_". The flag and the count belong to the caller, reset before each number.
void mask_excess_digits(std::string_view number, bool& exponent_seen, uint32_t& digits, std::string& out);

// One match of a pattern: byte offsets into the haystack, and per capture
// group from group 1 on, its range when it took part.
struct RegexMatch {
  size_t start = 0, end = 0;
  std::vector<std::optional<std::pair<size_t, size_t>>> groups;
};
// The engine's matches, left to right, without overlap; none at the end.
class RegexMatches {
 public:
  virtual ~RegexMatches() = default;
  virtual std::optional<RegexMatch> next() = 0;
};

enum class RegexOffsetMode : uint8_t { Position, Length };

// Each pulls one match: its item, none at the end, or the interrupt error.
Result<std::optional<Item>> regex_match_texts(RegexMatches& matches, std::string_view haystack, EvalControl& control,
                                              const SourceSpan& span);
// Position: the character offset of the match's start, counted on from the
// last counted byte offset; Length: the match's length in characters.
Result<std::optional<Item>> regex_match_offsets(RegexMatches& matches, RegexOffsetMode mode, std::string_view haystack,
                                                uint64_t& count, size_t& last_offset, EvalControl& control,
                                                const SourceSpan& span);
// The texts of the capture groups of each match, as a vector with the fill item.
Result<std::optional<Item>> regex_group_vectors(RegexMatches& matches, std::string_view haystack, const Item& fill,
                                                EvalControl& control, const SourceSpan& span);

// A vector of the items, the fill item its prototype when empty; LIMIT
// "regex result too large" beyond the array limits.
Result<Item> regex_result_vector(std::vector<Item> items, const Item& fill, const SourceSpan& span);

}  // namespace kavrel

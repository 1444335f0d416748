// •r: a regular expression compiled once, and the five functions of its record
// (match, position, length, groups, replace) that share it, with the walks over
// its matches.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "array/function_value.hpp"
#include "execution/control.hpp"

namespace kavrel {

// Right: the pattern text. Gives the record of the five functions, or DOMAIN
// with the engine's own description of a compile error.
Result<Item> system_r(const std::optional<Item>& left, const Item& right, const CallContext& ctx);

// The routine behind the five functions: mode 0 match, 1 position, 2 length,
// 3 groups, 4 replace (the template on the left).
Result<Item> apply_regex(const SystemPayload& payload, uint8_t mode, const std::optional<Item>& left,
                         const Item& right, const CallContext& ctx);

// A replacement template for one match: `$` and digits name a numbered group
// (the longest run of digits), `${…}` a named or numbered group, `$$` a
// dollar; an unknown group or one without a span gives nothing, and any
// other `$` stands for itself. `spans[k]` is group k's byte range in `text`.
void expand_template(std::string_view templ, std::string_view text,
                     const std::vector<std::optional<std::pair<size_t, size_t>>>& spans,
                     const std::vector<std::pair<std::string, int>>& names, std::string& out);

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

// The character vectors of match texts. A short text met again among recent
// ones shares the vector made for it (arrays are immutable), so repeated
// words cost no new arrays; a miss builds one as char_vector_of_text does.
// The recent texts are the thread's, kept from one call to the next: a
// function called on each of many short texts finds the words of the texts
// before.
class MatchTexts {
 public:
  Item text(std::string_view bytes);

 private:
  static constexpr size_t SLOTS = 512, LONGEST_KEPT = 24, KEPT_WORDS = LONGEST_KEPT / 8;
  struct Slot {
    Item item;
    uint32_t size = UINT32_MAX;  // none kept
    uint64_t words[KEPT_WORDS];  // the bytes, the last word padded with zeros
  };
  static Slot* thread_slots();
  Slot* slots_ = nullptr;
};

// Each pulls one match: its item, none at the end, or the interrupt error.
Result<std::optional<Item>> regex_match_texts(RegexMatches& matches, std::string_view haystack, MatchTexts& texts,
                                              EvalControl& control, const SourceSpan& span);
// Position: the character offset of the match's start, counted on from the
// last counted byte offset; Length: the match's length in characters.
Result<std::optional<Item>> regex_match_offsets(RegexMatches& matches, RegexOffsetMode mode, std::string_view haystack,
                                                uint64_t& count, size_t& last_offset, EvalControl& control,
                                                const SourceSpan& span);
// The texts of the capture groups of each match, as a vector with the fill item.
Result<std::optional<Item>> regex_group_vectors(RegexMatches& matches, std::string_view haystack, MatchTexts& texts,
                                                const Item& fill, EvalControl& control, const SourceSpan& span);

// A vector of the items, the fill item its prototype when empty; LIMIT
// "regex result too large" beyond the array limits.
Result<Item> regex_result_vector(std::vector<Item> items, const Item& fill, const SourceSpan& span);

}  // namespace kavrel

// Option records and the argument helpers that every system name shares:
// one call's validated options, texts demanded of arguments, and small
// records built for results. Every error carries the call's span and no calls.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "array/array.hpp"
#include "primitive/primitives.hpp"

namespace kavrel {

// One call's options: names in lower case, each with its value as given.
struct OptionRecord {
  std::string_view function;  // the owner's name, which every option message names
  std::vector<std::pair<std::string, Item>> entries;

  const Item* find(std::string_view name) const noexcept;
};

// Reads `options` (none: no options). A keyed vector gives its entries, each
// key lower-cased and one of `known`. Anything else is the single option
// `bare` when the caller has one, else must be the empty text.
Result<OptionRecord> parse_keyed_options(std::string_view function, const std::optional<Item>& options,
                                         std::optional<std::string_view> bare,
                                         std::span<const std::string_view> known, const CallContext& ctx);

// A present option must be text; an absent one gives the fallback, and
// without one "<fn> needs <option>".
Result<std::string> option_text(const OptionRecord& r, std::string_view name,
                                std::optional<std::string_view> fallback, const CallContext& ctx);
// 0 and 1 of any numeric kind, and the Booleans.
Result<bool> option_boolean(const OptionRecord& r, std::string_view name, bool fallback, const CallContext& ctx);
Result<double> option_real(const OptionRecord& r, std::string_view name, const CallContext& ctx, double fallback);
// The option "fill" as a real number item (a rational stays exact), else a float NaN.
Result<Item> option_fill(const OptionRecord& r, const CallContext& ctx);
bool str_key_present(const OptionRecord& r, std::string_view name) noexcept;

// Unique names asked for by the options "unique" and "prefix".
struct UniqueNames {
  std::optional<std::string> prefix;
};
Result<std::optional<UniqueNames>> unique_prefix_options(const OptionRecord& r, std::string_view function,
                                                         const CallContext& ctx);

// The item's text (value_as_text), else DOMAIN "expected text".
Result<Text> expect_text(const Item& item, const CallContext& ctx);
// The left argument's text in lower case, or the fallback when there is none.
Result<std::string> left_text_or_default(const std::optional<Item>& left, std::string_view fallback,
                                         const CallContext& ctx);

// A text is one text of no shape; an array of texts (characters count as
// one-character texts) gives its dimensions and its texts in ravel order;
// anything else gives none. (array/elements.hpp's value_as_texts is the
// ravel walk alone.)
struct ShapedTexts {
  Dims dims;
  std::vector<Text> texts;
};
std::optional<ShapedTexts> value_as_shaped_texts(const Item& item);

// A keyed vector of one entry, or the builder's kind.
KindResult<Item> single_key_record(std::string_view key, Item item);
// A keyed vector of fixed, distinct keys in the given order.
Item record_from_entries(std::vector<std::pair<std::string_view, Item>> entries);

// Unicode's full lower-case mapping of a valid UTF-8 text, in the root locale.
std::string lower_case_text(std::string_view text);

}  // namespace kavrel

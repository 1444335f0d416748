/*
 * Turns one call's options argument into a record of names and values, and answers typed questions
 * about that record. parse_keyed_options comes first and settles the names of keyed options; the
 * values stay untested until a reader such as option_real or option_fill asks for them, so a wrong
 * value that no reader asks for goes unreported. The readers look names up through
 * OptionRecord::find, which compares exactly, so they must ask in lower case. The remaining
 * functions take texts out of arguments and build small keyed vectors.
 */
#include "handler/options.hpp"

#include <unicode/ucasemap.h>

#include <cmath>
#include <fmt/format.h>

#include "array/elements.hpp"
#include "keyed/keyed.hpp"
#include "number/convert.hpp"

namespace kavrel {

namespace {

// The messages of the option rules: {0} the function, {1} the option or key.
constexpr const char* EXPECTED_TEXT = "expected text";
constexpr const char* EXPECTS_EMPTY_OR_KEYED = "{0} expects '' or keyed options";
constexpr const char* NOT_A_KEYED_VECTOR = "{0} options must be a keyed vector";
constexpr const char* KEY_FOR_EVERY_ENTRY = "{0} options need a key for every entry";
constexpr const char* UNKNOWN_OPTION = "unknown {0} option: {1}";
constexpr const char* DUPLICATE_OPTION = "duplicate {0} option: {1}";
constexpr const char* NEEDS_OPTION = "{0} needs {1}";
constexpr const char* MUST_BE_BOOLEAN = "{0} {1} must be Boolean";
constexpr const char* MUST_BE_REAL = "{0} {1} must be a real number";
constexpr const char* FILL_MUST_BE_REAL = "{0} fill must be a real number";
constexpr const char* PREFIX_NEEDS_UNIQUE = "the {0} prefix option needs unique";

// The name is passed as an argument and never as part of the format, so braces in a user's key are
// printed as they stand. Messages that use only {0} may leave the name out, since fmt ignores
// surplus arguments.
std::unexpected<EvalError> option_error(const CallContext& ctx, ErrorKind kind, const char* message,
                                        std::string_view function, std::string_view name = {}) {
  return call_error(ctx, kind, fmt::format(fmt::runtime(message), function, name));
}

// Only the keys of the first axis count, so a keyed array of higher rank passes here too and is
// refused by its rank later.
bool keyed_value(const Item& v) {
  if (!v.is(Tag::Array)) return false;
  const AxisInfo* info = v.as_array().axis_info();
  return info && !info->keys.empty() && info->keys[0];
}

}  // namespace

// The pointer leads into the entries, so it is good only until the record is changed or destroyed.
const Item* OptionRecord::find(std::string_view name) const noexcept {
  for (const auto& [key, value] : entries)
    if (key == name) return &value;
  return nullptr;
}

std::string lower_case_text(std::string_view text) {
  // Pure ASCII needs no case map from ICU, and its length cannot change.
  if (std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  UCaseMap* map = ucasemap_open("", 0, &status);
  KV_CHECK(U_SUCCESS(status), "case map of the root locale");
  // Lower case can be longer than the source: "İ" grows from 2 bytes to 3. Eight of them (16
  // bytes) just fill the 24 bytes given here; nine (18 bytes) need 27 where there are 26, and take
  // a second pass.
  std::string out(text.size() + 8, '\0');
  for (;;) {
    // ICU does nothing when handed a failed status, so the overflow of the previous pass must be
    // cleared.
    status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map, out.data(), int32_t(out.size()), text.data(), int32_t(text.size()),
                                           &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow n is the full length needed, so the next pass fits.
      out.resize(size_t(n));
      continue;
    }
    // A result that exactly fills the buffer leaves no room for a terminator, which the string
    // does not need from ICU.
    KV_CHECK(U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING, "lower-case mapping");
    out.resize(size_t(n));
    break;
  }
  ucasemap_close(map);
  return out;
}

Result<OptionRecord> parse_keyed_options(std::string_view function, const std::optional<Item>& options,
                                         std::optional<std::string_view> bare,
                                         std::span<const std::string_view> known, const CallContext& ctx) {
  // The record keeps a view of the function's name, so that name's storage must outlive the
  // record.
  OptionRecord record{function, {}};
  if (!options) return record;
  const Item& v = *options;
  if (!keyed_value(v)) {
    // With a bare option every unkeyed value is taken, the empty text included; its type is left
    // to the reader.
    if (bare) {
      record.entries.emplace_back(std::string(*bare), v);
      return record;
    }
    const Text t = TRY(expect_text(v, ctx));
    if (!t->text.empty()) return option_error(ctx, ErrorCode::Domain, EXPECTS_EMPTY_OR_KEYED, function);
    return record;
  }
  if (value_rank(v) != 1) return option_error(ctx, ErrorCode::Rank, NOT_A_KEYED_VECTOR, function);
  KindResult<std::vector<KeyedEntry>> parts = keyed_parts(v);
  KV_CHECK(parts.has_value(), "a keyed vector's entries");
  for (KeyedEntry& e : *parts) {
    if (!e.key) return option_error(ctx, ErrorCode::Domain, KEY_FOR_EVERY_ENTRY, function);
    // Lowering comes before both lookups, so "Fill" and "fill" are duplicates, and `known` must be
    // in lower case to match.
    std::string key = lower_case_text(e.key->text);
    if (std::find(known.begin(), known.end(), key) == known.end())
      return option_error(ctx, ErrorCode::Domain, UNKNOWN_OPTION, function, key);
    if (record.find(key)) return option_error(ctx, ErrorCode::Domain, DUPLICATE_OPTION, function, key);
    record.entries.emplace_back(std::move(key), std::move(e.item));
  }
  return record;
}

Result<std::string> option_text(const OptionRecord& r, std::string_view name,
                                std::optional<std::string_view> fallback, const CallContext& ctx) {
  if (const Item* v = r.find(name)) return TRY(expect_text(*v, ctx))->text;
  if (fallback) return std::string(*fallback);
  return option_error(ctx, ErrorCode::Domain, NEEDS_OPTION, r.function, name);
}

Result<bool> option_boolean(const OptionRecord& r, std::string_view name, bool fallback, const CallContext& ctx) {
  const Item* v = r.find(name);
  if (!v) return fallback;
  // A non-number gets the message that names the option; a number that cannot be a Boolean gets
  // the converter's own message.
  if (!v->is_number()) return option_error(ctx, ErrorCode::Domain, MUST_BE_BOOLEAN, r.function, name);
  MsgResult<bool> b = item_to_boolean(*v);
  if (!b) return call_error(ctx, ErrorCode::Domain, b.error());
  return *b;
}

Result<double> option_real(const OptionRecord& r, std::string_view name, const CallContext& ctx, double fallback) {
  const Item* v = r.find(name);
  if (!v) return fallback;
  Result<double> x = item_as_real(*v, ctx.span);
  // The converter's error is dropped for one that names the option.
  if (!x) return option_error(ctx, ErrorCode::Domain, MUST_BE_REAL, r.function, name);
  return *x;
}

Result<Item> option_fill(const OptionRecord& r, const CallContext& ctx) {
  const Item* v = r.find("fill");
  if (!v) return Item::real(std::nan(""));
  if (v->is(Tag::Boolean) || v->is(Tag::Integer) || v->is(Tag::Float) || v->is(Tag::Rational)) return *v;
  return option_error(ctx, ErrorCode::Domain, FILL_MUST_BE_REAL, r.function);
}

bool str_key_present(const OptionRecord& r, std::string_view name) noexcept { return r.find(name) != nullptr; }

// An empty result means unique names were not asked for, while a UniqueNames without prefix means
// they were, with no prefix given. A prefix with unique absent or 0 is an error.
Result<std::optional<UniqueNames>> unique_prefix_options(const OptionRecord& r, std::string_view function,
                                                         const CallContext& ctx) {
  std::optional<std::string> prefix;
  if (const Item* p = r.find("prefix")) prefix = TRY(expect_text(*p, ctx))->text;
  const bool unique = TRY(option_boolean(r, "unique", false, ctx));
  if (unique) return std::optional<UniqueNames>(UniqueNames{std::move(prefix)});
  if (prefix) return option_error(ctx, ErrorCode::Domain, PREFIX_NEEDS_UNIQUE, function);
  return std::optional<UniqueNames>();
}

Result<Text> expect_text(const Item& item, const CallContext& ctx) {
  std::optional<Text> t = value_as_text(item);
  if (!t) return call_error(ctx, ErrorCode::Domain, EXPECTED_TEXT);
  return std::move(*t);
}

Result<std::string> left_text_or_default(const std::optional<Item>& left, std::string_view fallback,
                                         const CallContext& ctx) {
  // The fallback is not lowered, unlike a given text.
  if (!left) return std::string(fallback);
  return lower_case_text(TRY(expect_text(*left, ctx))->text);
}

std::optional<ShapedTexts> value_as_shaped_texts(const Item& item) {
  // Tried first, so an array that reads as one text is not split into its elements.
  if (std::optional<Text> t = value_as_text(item)) return ShapedTexts{{}, {std::move(*t)}};
  if (!item.is(Tag::Array)) return std::nullopt;
  std::optional<std::vector<Text>> texts = value_as_texts(item);
  if (!texts) return std::nullopt;
  const auto dims = value_dims(item);
  return ShapedTexts{Dims(dims.begin(), dims.end()), std::move(*texts)};
}

KindResult<Item> single_key_record(std::string_view key, Item item) {
  std::vector<Text> keys{make_text(key)};
  std::vector<Item> items;
  // Moved in, where an initializer list would copy the item.
  items.push_back(std::move(item));
  return keyed_vector_new(std::move(keys), std::move(items));
}

Item record_from_entries(std::vector<std::pair<std::string_view, Item>> entries) {
  std::vector<Text> keys;
  std::vector<Item> items;
  keys.reserve(entries.size());
  items.reserve(entries.size());
  for (auto& [key, item] : entries) {
    keys.push_back(make_text(key));
    items.push_back(std::move(item));
  }
  KindResult<Item> r = keyed_vector_new(std::move(keys), std::move(items));
  // A refusal here counts as a broken invariant, whereas single_key_record hands the kind to its
  // caller.
  KV_CHECK(r.has_value(), "a fixed record");
  return std::move(*r);
}

}  // namespace kavrel

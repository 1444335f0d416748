#include "data/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>

#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "display/poll.hpp"
#include "display/source_form.hpp"
#include "eval/session.hpp"
#include "files/bytes.hpp"
#include "number/convert.hpp"

namespace kavrel {

namespace {

// •c: each element case-mapped by the caller's case_map, with its errors.
Result<std::vector<Item>> elements_case_mapped(const Item& value,
                                               const std::function<Result<Item>(const Item&)>& case_map) {
  ValueElements it = value_elements(value);
  return collect(it, [&](Item e) { return case_map(e); });
}

constexpr const char* CASE_MODES = "•c mode must be 1, ¯1 or ¯3";
constexpr const char* FORMS = "•normalize takes \"NFC\", \"NFD\", \"NFKC\" or \"NFKD\"";

// ICU counts a text's bytes in 32 bits.
constexpr size_t ICU_TEXT_LIMIT = INT32_MAX / 4;

enum class CaseMode : uint8_t { Upper, Lower, Fold };

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return uint8_t(c) < 0x80; });
}

// The root locale's map; ICU's mapping functions only read it, so every
// thread shares one.
const UCaseMap* root_case_map() {
  static const UCaseMap* map = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCaseMap* m = ucasemap_open("", 0, &status);
    KV_CHECK(U_SUCCESS(status), "case map of the root locale");
    return m;
  }();
  return map;
}

std::string mapped_text(std::string_view text, CaseMode mode) {
  switch (mode) {
    case CaseMode::Upper: return upper_case_text(text);
    case CaseMode::Lower: return lower_case_text(text);
    case CaseMode::Fold: return lower_case_text(upper_case_text(text));
  }
  internal_fault("case mode outside the three");
}

// A lone character keeps itself unless its mapping is one character.
char32_t mapped_char(char32_t c, CaseMode mode) {
  if (c < 0x80) {
    const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    if (mode == CaseMode::Upper) return lower ? c - 32 : c;
    return upper ? c + 32 : c;
  }
  std::string one;
  append_utf8(one, c);
  const std::string m = mapped_text(one, mode);
  if (m.empty()) return c;
  const DecodedChar d = utf8_decode_valid(m, 0);
  return d.length == m.size() ? d.c : c;
}

// The UTF-8 of a text argument: a character vector straight from its store.
std::optional<std::string> text_of(const Item& value) {
  const bool char_vector = value.is(Tag::Array) && value.as_array().rank() == 1 &&
                           value.as_array().store().variant() == StoreVariant::Character;
  if (char_vector) {
    std::span<const char32_t> chars = value.as_array().store().elems<char32_t>().span();
    std::string out(utf8_encoded_size(chars), '\0');
    write_utf8(chars, reinterpret_cast<uint8_t*>(out.data()));
    return out;
  }
  if (std::optional<Text> t = value_as_text(value)) return (*t)->text;
  return std::nullopt;
}

// A mapped text back into a character store.
Item char_vector_of(std::string_view utf8) {
  TextFromUtf8 r = text_from_utf8(utf8);
  return r.text ? std::move(*r.text) : char_vector_of_text(utf8);
}

Result<Item> case_map(const Item& value, CaseMode mode, const CallContext& ctx);

Result<Item> case_map_array(const Item& value, CaseMode mode, const CallContext& ctx) {
  const Array& a = value.as_array();
  if (a.count() == 0) return value;
  const Storage& s = a.store();
  const bool characters = s.variant() == StoreVariant::Character;
  // ASCII maps one to one and without context, so a text of it needs no ICU.
  const bool ascii = characters && std::all_of(s.elems<char32_t>().begin(), s.elems<char32_t>().end(),
                                               [](char32_t c) { return c < 0x80; });
  if (!ascii)
    if (std::optional<std::string> text = text_of(value)) {
      if (text->size() > ICU_TEXT_LIMIT) return call_error(ctx, ErrorCode::Limit, "invalid result");
      return char_vector_of(mapped_text(*text, mode));
    }
  if (characters) {
    // Characters one by one, as the item road would, without the items.
    const Buf<char32_t>& in = s.elems<char32_t>();
    Buf<char32_t> out(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      if (i % POLL_BLOCK_ELEMENTS == 0) TRY(call_poll(ctx));
      out.push_back(mapped_char(in[i], mode));
    }
    Item r = TRY(call_result(array_try_new(a.dims(), Storage::characters(std::move(out))), ctx, "invalid result"));
    // A text's result is a new text: its keys and names stay behind.
    return a.rank() == 1 ? r : with_labels_of(std::move(r), value);
  }
  if (!s.is_mixed()) return value;  // numbers only: nothing to map
  std::vector<Item> items =
      TRY(elements_case_mapped(value, [&](const Item& e) { return case_map(e, mode, ctx); }));
  Item r = TRY(call_result(array_from_items(a.dims(), std::move(items)), ctx, "invalid result"));
  return with_labels_of(std::move(r), value);
}

Result<Item> case_map(const Item& value, CaseMode mode, const CallContext& ctx) {
  TRY(call_poll(ctx));
  if (value.is(Tag::Char)) return Item::character(mapped_char(value.as_char(), mode));
  if (!value.is(Tag::Array)) return value;
  // Nesting is the argument's to choose; each level may move to a fresh stack segment.
  return with_stack_guard([&] { return case_map_array(value, mode, ctx); });
}

Result<CaseMode> case_mode(const Item& left, const CallContext& ctx) {
  Item mode = left;
  if (left.is(Tag::Array)) {
    if (value_count(left) != 1) return call_error(ctx, ErrorCode::Domain, "•c needs one case mode");
    mode = value_ravel_item(left, 0);
  }
  if (!mode.is_number()) return call_error(ctx, ErrorCode::Domain, "expected numeric elements");
  KindResult<int64_t> m = item_to_integer(mode);
  if (!m) return call_error(ctx, m.error(), CASE_MODES);
  if (*m == 1) return CaseMode::Upper;
  if (*m == -1) return CaseMode::Lower;
  if (*m == -3) return CaseMode::Fold;
  return call_error(ctx, ErrorCode::Domain, CASE_MODES);
}

const icu::Normalizer2* normalizer(std::string_view form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = nullptr;
  if (form == "nfc") n = icu::Normalizer2::getNFCInstance(status);
  else if (form == "nfd") n = icu::Normalizer2::getNFDInstance(status);
  else if (form == "nfkc") n = icu::Normalizer2::getNFKCInstance(status);
  else if (form == "nfkd") n = icu::Normalizer2::getNFKDInstance(status);
  else return nullptr;
  KV_CHECK(U_SUCCESS(status), "a normalisation form of ICU");
  return n;
}

std::string normalized(const icu::Normalizer2& form, std::string_view text) {
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  form.normalizeUTF8(0, icu::StringPiece(text.data(), int32_t(text.size())), sink, nullptr, status);
  KV_CHECK(U_SUCCESS(status), "normalisation");
  return out;
}

}  // namespace

Item with_labels_of(Item result, const Item& argument) {
  const AxisInfo* info = argument.as_array().axis_info();
  if (!info || (info->keys.empty() && info->names.empty())) return result;
  auto labels = std::make_unique<AxisInfo>();
  labels->keys = info->keys;
  labels->names = info->names;
  result.as_array().shape.axis_info = std::move(labels);
  return result;
}

std::string upper_case_text(std::string_view text) {
  if (all_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
  }
  // The mapping may lengthen the text (ß → SS); a second pass only when it grew past the guess.
  std::string out(text.size() + text.size() / 8 + 16, '\0');
  for (;;) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToUpper(root_case_map(), out.data(), int32_t(out.size()), text.data(),
                                           int32_t(text.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.resize(size_t(n));
      continue;
    }
    KV_CHECK(U_SUCCESS(status) || status == U_STRING_NOT_TERMINATED_WARNING, "upper-case mapping");
    out.resize(size_t(n));
    return out;
  }
}

Result<Item> system_c(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const CaseMode mode = left ? TRY(case_mode(*left, ctx)) : CaseMode::Fold;
  return case_map(right, mode, ctx);
}

Result<Item> system_normalize(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const std::string name = TRY(left_text_or_default(left, "nfc", ctx));
  const icu::Normalizer2* form = normalizer(name);
  if (!form) return call_error(ctx, ErrorCode::Domain, FORMS);
  std::vector<std::string> texts;
  std::optional<Dims> dims;  // none: the argument is one text
  if (std::optional<std::string> text = text_of(right)) {
    texts.push_back(std::move(*text));
  } else {
    std::optional<ShapedTexts> shaped = value_as_shaped_texts(right);
    if (!shaped) return call_error(ctx, ErrorCode::Domain, "•normalize needs text");
    dims = std::move(shaped->dims);
    texts.reserve(shaped->texts.size());
    for (const Text& t : shaped->texts) texts.push_back(t->text);
  }
  for (const std::string& t : texts)
    if (t.size() > ICU_TEXT_LIMIT) return call_error(ctx, ErrorCode::Limit, "normalized text exceeds array limits");
  std::vector<Item> out = normalized_texts(texts, [&](std::string_view t) { return normalized(*form, t); });
  if (!dims) return std::move(out[0]);
  return call_result(array_from_items_or_empty(std::move(*dims), std::move(out), char_vector_of_text("")), ctx,
                     "normalized text exceeds array limits");
}

Result<Item> system_storage(const std::optional<Item>&, const Item& right, const CallContext&) {
  return char_vector_of_text(kind_name(right));
}

Result<Item> system_literal_inverse(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  std::optional<std::string> text = TRY(polled_display(ctx.session.control, ctx.span, [&] {
    return value_holds_function(right) ? std::nullopt : std::optional(value_to_source(right, SourceContext{}));
  }));
  if (!text) return call_error(ctx, ErrorCode::Domain, "•literal⁻¹ writes data, not functions");
  return char_vector_of_text(*text);
}

std::vector<Item> normalized_texts(std::span<const std::string> texts,
                                   const std::function<std::string(std::string_view)>& normalize) {
  std::vector<Item> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(char_vector_of_text(normalize(t)));
  return out;
}

}  // namespace kavrel

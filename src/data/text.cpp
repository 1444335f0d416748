#include "data/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/ucasemap.h>
#include <unicode/unistr.h>

#include <array>
#include <atomic>
#include <memory>

#include "array/elements.hpp"
#include "array/list_walks.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "call/context.hpp"
#include "display/poll.hpp"
#include "display/source_form.hpp"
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

constexpr std::string_view FORM_NAMES[] = {"nfc", "nfd", "nfkc", "nfkd"};

const icu::Normalizer2* normalizer_at(size_t form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = nullptr;
  switch (form) {
    case 0: n = icu::Normalizer2::getNFCInstance(status); break;
    case 1: n = icu::Normalizer2::getNFDInstance(status); break;
    case 2: n = icu::Normalizer2::getNFKCInstance(status); break;
    default: n = icu::Normalizer2::getNFKDInstance(status); break;
  }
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

// ---- Characters by table ----
// The whole-text roads through ICU are the reference. A character whose
// mapping does not depend on its neighbours has it stored, per block of 256
// code points built the first time a text meets one, so that a text is mapped
// a character at a time. The table gives exactly what the whole-text road does
// or, at a character it cannot answer alone, declines the whole text.

// An entry: the one code point of the character's mapping; or EXPANDED and
// the offset of its mapping in the block's expansions; or DECLINE. For the
// normalisation forms, NO_BOUNDARY marks a character that may normalise
// together with what precedes it.
constexpr uint32_t EXPANDED = 0x80000000u;
constexpr uint32_t NO_BOUNDARY = 0x40000000u;
constexpr uint32_t DECLINE = 0xFFFFFFFFu;
constexpr uint32_t BLOCKS = 0x110000 >> 8;

struct CharBlock {
  std::array<uint32_t, 256> entry;
  std::vector<char32_t> expansions;  // each: its length, then its code points
};

// Upper, lower and fold case, then the four normalisation forms.
constexpr size_t CASE_TABLES = 3, TABLES = CASE_TABLES + 4;
using BlockSlots = std::array<std::atomic<const CharBlock*>, BLOCKS>;

BlockSlots& block_slots(size_t table) {
  static std::array<BlockSlots, TABLES> slots{};
  return slots[table];
}

uint32_t mapping_entry(CharBlock& b, std::u32string_view m) {
  if (m.size() == 1) return m[0];
  const auto at = uint32_t(b.expansions.size());
  b.expansions.push_back(char32_t(m.size()));
  b.expansions.insert(b.expansions.end(), m.begin(), m.end());
  return EXPANDED | at;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

const icu::Normalizer2* normalizer_at(size_t form);

std::unique_ptr<CharBlock> built_block(size_t table, uint32_t block) {
  auto b = std::make_unique<CharBlock>();
  for (uint32_t k = 0; k < 256; ++k) {
    const char32_t c = (block << 8) | k;
    // Surrogates are no text of their own: the roads copy them as they come.
    if (is_surrogate(c)) {
      b->entry[k] = DECLINE;
      continue;
    }
    std::string one;
    append_utf8(one, c);
    if (table < CASE_TABLES) {
      const auto mode = CaseMode(table);
      // Lower case maps a capital sigma by its neighbours; fold lower-cases what upper case made.
      const bool sigma =
          mode == CaseMode::Lower  ? c == 0x3A3
          : mode == CaseMode::Fold ? utf8_to_u32(upper_case_text(one)).find(U'\u03A3') != std::u32string::npos
                                   : false;
      b->entry[k] = sigma ? DECLINE : mapping_entry(*b, utf8_to_u32(mapped_text(one, mode)));
    } else {
      const icu::Normalizer2& form = *normalizer_at(table - CASE_TABLES);
      b->entry[k] = mapping_entry(*b, utf8_to_u32(normalized(form, one))) |
                    (form.hasBoundaryBefore(UChar32(c)) ? 0 : NO_BOUNDARY);
    }
  }
  return b;
}

const CharBlock& char_block(size_t table, uint32_t block) {
  std::atomic<const CharBlock*>& slot = block_slots(table)[block];
  if (const CharBlock* b = slot.load(std::memory_order_acquire)) return *b;
  std::unique_ptr<CharBlock> made = built_block(table, block);
  const CharBlock* other = nullptr;
  // Two threads may build a block at once; the first kept is everyone's.
  if (slot.compare_exchange_strong(other, made.get(), std::memory_order_acq_rel)) return *made.release();
  return *other;
}

// The entry and block of a character in one table; DECLINE and null beyond the code space.
struct CharEntry {
  uint32_t entry;
  const CharBlock* block;
};
inline CharEntry char_entry(const BlockSlots& slots, size_t table, char32_t c) {
  if (c > 0x10FFFF) [[unlikely]]
    return {DECLINE, nullptr};
  const CharBlock* b = slots[c >> 8].load(std::memory_order_acquire);
  if (!b) [[unlikely]]
    b = &char_block(table, c >> 8);
  return {b->entry[c & 0xFF], b};
}

// A result written in place: room for one code point per character still to
// come is always there, so only a longer mapping asks for more.
class CharsOut {
 public:
  explicit CharsOut(size_t n) : at_(buf_.grow(n)) {}
  void put(char32_t c) { *at_++ = c; }
  void put(std::u32string_view cs, size_t room_taken) {
    if (cs.size() > room_taken) {
      const size_t done = size_t(at_ - buf_.data());
      buf_.grow(cs.size() - room_taken);
      at_ = buf_.data() + done;
    }
    std::copy(cs.begin(), cs.end(), at_);
    at_ += cs.size();
  }
  // The expansion an entry names.
  void put_expansion(const CharBlock& b, uint32_t entry, size_t room_taken) {
    const char32_t* x = b.expansions.data() + (entry & (NO_BOUNDARY - 1));
    put(std::u32string_view(x + 1, x[0]), room_taken);
  }
  Buf<char32_t> take() && {
    buf_.truncate(size_t(at_ - buf_.data()));
    return std::move(buf_);
  }

 private:
  Buf<char32_t> buf_;
  char32_t* at_;
};

// The case mapping of a whole text, or none where a character needs its neighbours.
Result<std::optional<Buf<char32_t>>> case_mapped_chars(std::span<const char32_t> in, CaseMode mode,
                                                       const CallContext& ctx) {
  const size_t table = size_t(mode);
  const BlockSlots& slots = block_slots(table);
  CharsOut out(in.size());
  for (size_t start = 0; start < in.size(); start += POLL_BLOCK_ELEMENTS) {
    TRY(call_poll(ctx));
    const size_t end = std::min(in.size(), size_t(start + POLL_BLOCK_ELEMENTS));
    for (size_t i = start; i < end; ++i) {
      const CharEntry e = char_entry(slots, table, in[i]);
      if (e.entry < EXPANDED) [[likely]] {
        out.put(char32_t(e.entry));
        continue;
      }
      if (e.entry == DECLINE) return std::nullopt;
      out.put_expansion(*e.block, e.entry, 1);
    }
  }
  return std::move(out).take();
}

// A lone character keeps itself unless its mapping is one character.
char32_t mapped_char(char32_t c, CaseMode mode) {
  const CharEntry e = char_entry(block_slots(size_t(mode)), size_t(mode), c);
  if (e.entry < EXPANDED) return char32_t(e.entry);
  if (e.entry != DECLINE) {
    const char32_t* x = e.block->expansions.data() + (e.entry & ~EXPANDED);
    return x[0] == 1 ? x[1] : c;
  }
  std::string one;
  append_utf8(one, c);
  const std::string m = mapped_text(one, mode);
  if (m.empty()) return c;
  const DecodedChar d = utf8_decode_valid(m, 0);
  return d.length == m.size() ? d.c : c;
}

// A text normalised as the segments between characters with a boundary before
// them, each alone: a segment of one character by table, a longer one by ICU.
// None when the text holds a character the table declines. Without a context
// nothing is polled.
Result<std::optional<Buf<char32_t>>> normalized_chars(std::span<const char32_t> in, size_t form,
                                                      const CallContext* ctx) {
  const size_t table = CASE_TABLES + form;
  const BlockSlots& slots = block_slots(table);
  CharsOut out(in.size());
  icu::UnicodeString segment, normal;
  std::u32string normal32;
  // The segment open since `from`, and the entry of its first character.
  size_t from = 0;
  CharEntry first{};
  auto close = [&](size_t to) {
    if (to == from + 1) {
      if ((first.entry & ~NO_BOUNDARY) < EXPANDED) out.put(char32_t(first.entry & ~NO_BOUNDARY));
      else out.put_expansion(*first.block, first.entry & ~NO_BOUNDARY, 1);
      return;
    }
    segment.remove();
    for (size_t k = from; k < to; ++k) segment.append(UChar32(in[k]));
    UErrorCode status = U_ZERO_ERROR;
    normalizer_at(form)->normalize(segment, normal, status);
    KV_CHECK(U_SUCCESS(status), "normalisation of a segment");
    normal32.clear();
    for (int32_t k = 0; k < normal.length(); k += U16_LENGTH(normal.char32At(k)))
      normal32 += char32_t(normal.char32At(k));
    out.put(normal32, to - from);
  };
  for (size_t start = 0; start < in.size(); start += POLL_BLOCK_ELEMENTS) {
    if (ctx) TRY(call_poll(*ctx));
    const size_t end = std::min(in.size(), size_t(start + POLL_BLOCK_ELEMENTS));
    for (size_t i = start; i < end; ++i) {
      const CharEntry e = char_entry(slots, table, in[i]);
      if (e.entry == DECLINE) return std::nullopt;
      if (i == 0) {
        first = e;
        continue;
      }
      if (e.entry & NO_BOUNDARY) continue;
      close(i);
      from = i;
      first = e;
    }
  }
  if (!in.empty()) close(in.size());
  return std::move(out).take();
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

Result<Item> text_result(Buf<char32_t> chars, const char* message, const CallContext& ctx) {
  Dims dims{chars.size()};
  return call_result(array_try_new(std::move(dims), Storage::characters(std::move(chars))), ctx, message);
}

// Past ICU's length limit the whole-text roads refuse a text that is not ASCII.
bool beyond_icu(std::span<const char32_t> chars) {
  if (chars.size() <= ICU_TEXT_LIMIT / 4) return false;
  return utf8_encoded_size(chars) > ICU_TEXT_LIMIT &&
         !std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c < 0x80; });
}

Result<Item> case_map_array(const Item& value, CaseMode mode, const CallContext& ctx) {
  const Array& a = value.as_array();
  if (a.count() == 0) return value;
  const Storage& s = a.store();
  const bool characters = s.variant() == StoreVariant::Character;
  if (characters && a.rank() == 1) {
    const std::span<const char32_t> chars = s.elems<char32_t>().span();
    if (beyond_icu(chars)) return call_error(ctx, ErrorCode::Limit, "invalid result");
    if (std::optional<Buf<char32_t>> mapped = TRY(case_mapped_chars(chars, mode, ctx)))
      return text_result(std::move(*mapped), "invalid result", ctx);
  }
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
    const auto in = s.elems<char32_t>();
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

}  // namespace

Item with_labels_of(Item result, const Item& argument) {
  const AxisInfo* info = argument.as_array().axis_info();
  if (!info || (info->keys.empty() && info->names.empty())) return result;
  AxisInfo labels;
  labels.keys = info->keys;
  labels.names = info->names;
  result.as_array().shape.axis_info = SharedAxisInfo(std::move(labels));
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
  const auto* named = std::find(std::begin(FORM_NAMES), std::end(FORM_NAMES), name);
  if (named == std::end(FORM_NAMES)) return call_error(ctx, ErrorCode::Domain, FORMS);
  const size_t form_index = size_t(named - std::begin(FORM_NAMES));
  const icu::Normalizer2* form = normalizer_at(form_index);
  constexpr const char* TOO_LONG = "normalized text exceeds array limits";
  if (right.is(Tag::Array) && right.as_array().rank() == 1 &&
      right.as_array().store().variant() == StoreVariant::Character) {
    const std::span<const char32_t> chars = right.as_array().store().elems<char32_t>().span();
    if (chars.size() > ICU_TEXT_LIMIT / 4 && utf8_encoded_size(chars) > ICU_TEXT_LIMIT)
      return call_error(ctx, ErrorCode::Limit, TOO_LONG);
    if (std::optional<Buf<char32_t>> normal = TRY(normalized_chars(chars, form_index, &ctx)))
      return text_result(std::move(*normal), TOO_LONG, ctx);
  }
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
    if (t.size() > ICU_TEXT_LIMIT) return call_error(ctx, ErrorCode::Limit, TOO_LONG);
  std::vector<Item> out = normalized_texts(texts, [&](std::string_view t) {
    const std::u32string chars = utf8_to_u32(t);
    if (std::optional<Buf<char32_t>> normal = normalized_chars(chars, form_index, nullptr).value())
      return u32_to_utf8(std::u32string_view(normal->data(), normal->size()));
    return normalized(*form, t);
  });
  if (!dims) return std::move(out[0]);
  return call_result(array_from_items_or_empty(std::move(*dims), std::move(out), char_vector_of_text("")), ctx,
                     TOO_LONG);
}

Result<Item> system_storage(const std::optional<Item>&, const Item& right, const CallContext&) {
  return char_vector_of_text(kind_name(right));
}

Result<Item> system_literal_inverse(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  if (TRY(polled_display(ctx.session.control, ctx.span, [&] { return value_holds_function(right); })))
    return call_error(ctx, ErrorCode::Domain, "•literal⁻¹ writes data, not functions");
  // A text past the array limits is known too long before it is written out.
  std::optional<std::string> text = TRY(polled_display(
      ctx.session.control, ctx.span, [&] { return value_to_source_within(right, SourceContext{}, MAX_ITEMS); }));
  if (!text) return call_error(ctx, ErrorCode::Limit, "source form is too large");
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

// Lists of texts read where they lie: the code points of the character
// vectors a store holds, or the UTF-8 bytes of a packed list, whose items
// are then never made. The grade, the searches, the unique mask and key
// take them when every item of a value is a text; their answers are those
// of the general roads (compare_values, values_match), which for two texts
// are the order and the equality of their code points. All of them look
// as they go (KernelPolling); told to stop, each gives up and answers
// short, which its caller drops.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "array/array.hpp"
#include "search/grade.hpp"

namespace kavrel {

template <class U>
struct TextSpan {
  const U* p;
  uint64_t n;
};

// One list, in one of three forms: the items of a store (each a character
// vector, read through its item), or a packed list's distinct texts as
// their UTF-8 bytes with the text of each row, or the same decoded to code
// points (to meet a list of code points). Text 0 of a packed list is the
// empty text; a text may stand for several rows, and two texts may be equal.
struct TextList {
  enum class Form : uint8_t { Items, Bytes, Points } form = Form::Items;
  std::span<const Item> items;
  Buf<TextSpan<uint8_t>> utf8;
  Buf<TextSpan<char32_t>> points;
  Buf<uint32_t> rows;  // a packed list's: the text of each row
  Buf<char32_t> decoded;
  Buf<uint8_t> encoded;  // a list of items' texts as UTF-8, to meet a packed list
  bool stopped = false;  // told to stop while it was read: no list
  bool unchecked = false;  // items not yet known to be texts (see text_unique_mask)

  uint64_t size() const noexcept { return form == Form::Items ? items.size() : rows.size(); }
  static TextList stopped_list() {
    TextList l;
    l.stopped = true;
    return l;
  }
};

// The items of v in ravel order as texts, where v is a packed list or an
// array of fewer than 2^32 − 1 character vectors (each of rank 1, with no
// axis information); none otherwise.
std::optional<TextList> text_list(const Item& v);
// The same, the items of a store taken unread: a list that only
// text_unique_mask takes, which reads them once.
std::optional<TextList> text_list_unchecked(const Item& v);
// Makes two lists comparable: a list of items meeting a list of bytes is
// encoded (the bytes are valid UTF-8, so equal texts have equal bytes),
// unless it is much the longer or holds a code point no valid UTF-8 holds;
// then the list of bytes is decoded. False when told to stop.
bool text_lists_alike(TextList& a, TextList& b);

// The stable grade of the texts, in code-point order (a text before its
// own extensions), going up or down.
Permutation text_grade(const TextList& texts, bool down);

// For each text the position of the first equal text of the list.
Buf<int64_t> text_first_positions(const TextList& texts);
// 1 for the first text of each class of equal texts, 0 for the later ones;
// none where an item of an unchecked list is no text.
std::optional<Buf<uint8_t>> text_unique_mask(const TextList& texts);
// For each searched text the position of the first equal text of the
// table, or the table's count; the lists made alike.
Buf<int64_t> text_positions(const TextList& table, const TextList& searched);
// 1 where the searched text is in the table.
Buf<uint8_t> text_member_mask(const TextList& table, const TextList& searched);

// ---------------------------------------------------------------------------
// The three forms as one reading, for the roads' templates.

// The code points of a character vector's item.
inline TextSpan<char32_t> item_text(const Item& it) noexcept {
  const Storage::View<char32_t> e = it.as_array().store().elems<char32_t>();
  return {e.data(), e.size()};
}

struct ItemTexts {
  using Unit = char32_t;
  const Item* items;
  size_t n;
  bool unchecked = false;  // each item is asked whether it is a text before it is read
  size_t size() const noexcept { return n; }
  TextSpan<char32_t> operator[](size_t i) const noexcept { return item_text(items[i]); }
  // Step 0 asks for the item, step 1 (the item read by then) for its array,
  // if it is one (an unchecked list may hold any item).
  void prefetch(size_t i, int step) const noexcept {
    if (step == 0) __builtin_prefetch(&items[i]);
    else if (items[i].is(Tag::Array)) __builtin_prefetch(&items[i].as_array());
  }
};

// The distinct texts of a packed list.
template <class U>
struct SpanTexts {
  using Unit = U;
  const TextSpan<U>* spans;
  size_t n;
  size_t size() const noexcept { return n; }
  TextSpan<U> operator[](size_t i) const noexcept { return spans[i]; }
  void prefetch(size_t i, int step) const noexcept {
    if (step == 0) __builtin_prefetch(&spans[i]);
    else __builtin_prefetch(spans[i].p);
  }
};

// Its rows.
template <class U>
struct RowTexts {
  using Unit = U;
  const TextSpan<U>* spans;
  const uint32_t* rows;
  size_t n;
  size_t size() const noexcept { return n; }
  TextSpan<U> operator[](size_t i) const noexcept { return spans[rows[i]]; }
  void prefetch(size_t i, int step) const noexcept {
    if (step == 0) __builtin_prefetch(&rows[i]);
    else __builtin_prefetch(&spans[rows[i]]);
  }
};

// f(rows, distinct texts) for the list's form; the distinct texts are the
// rows themselves for a list of items.
template <class F>
decltype(auto) with_texts(const TextList& l, F&& f) {
  switch (l.form) {
    case TextList::Form::Items: {
      KV_CHECK(!l.unchecked, "an unchecked list of items read as texts");
      const ItemTexts t{l.items.data(), l.items.size()};
      return f(t, t);
    }
    case TextList::Form::Bytes:
      return f(RowTexts<uint8_t>{l.utf8.data(), l.rows.data(), l.rows.size()},
               SpanTexts<uint8_t>{l.utf8.data(), l.utf8.size()});
    case TextList::Form::Points: break;
  }
  return f(RowTexts<char32_t>{l.points.data(), l.rows.data(), l.rows.size()},
           SpanTexts<char32_t>{l.points.data(), l.points.size()});
}

}  // namespace kavrel

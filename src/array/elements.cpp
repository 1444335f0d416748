/*
 * Reads values as UTF-8 text: a character, or a vector that holds only characters in a character
 * or mixed store. Other values give none.
 */
#include "array/elements.hpp"

#include "array/list_walks.hpp"
#include "base/utf8.hpp"

namespace kavrel {

std::optional<Text> value_as_text(const Item& value) {
  std::string s;
  if (value.is(Tag::Char)) {
    append_utf8(s, value.as_char());
    return make_text(s);
  }
  if (!value.is(Tag::Array) || value.as_array().rank() != 1) return std::nullopt;
  const Storage& st = value.as_array().store();
  if (st.variant() == StoreVariant::Character) {
    const auto& cs = st.elems<char32_t>();
    return make_ref<SharedText>(u32_to_utf8(std::u32string_view(cs.data(), cs.size())));
  }
  if (!st.is_mixed()) return std::nullopt;
  // With no items to test, the fill decides: an empty mixed vector is the empty text only if its
  // fill is a character.
  if (st.size() == 0 && !fill_item(value).is(Tag::Char)) return std::nullopt;
  for (const Item& it : st.items()) {
    if (!it.is(Tag::Char)) return std::nullopt;
    append_utf8(s, it.as_char());
  }
  return make_text(s);
}

std::optional<std::vector<Text>> value_as_texts(const Item& value) {
  ValueElements it = value_elements(value);
  // One element that is not text makes the whole result none.
  return collect(it, [](Item e) { return value_as_text(e); });
}

}  // namespace kavrel

#include "display/source_form.hpp"

#include "array/source.hpp"
#include "number/text.hpp"

namespace kavrel {

// Until the display exists: the array forms through the value model's pieces,
// scalars in their plain notation, functions and operators as placeholders.
std::string value_to_source(const Item& value, const SourceContext& ctx) {
  switch (value.tag()) {
    case Tag::Char: {
      std::string s = "'";
      append_utf8(s, value.as_char());
      return s + "'";
    }
    case Tag::Function: return function_text_with_suffix(value.as_function(), "", 1000);
    case Tag::Operator: return "{operator}";
    case Tag::Array: break;
    case Tag::None: return "";
    default: return number_text(value);
  }
  const Array& a = value.as_array();
  bool keyed = false;
  if (const AxisInfo* info = a.axis_info())
    for (const Ref<AxisKeys>& k : info->keys) keyed = keyed || bool(k);
  if (a.count() == 0 && !keyed) return source_empty_array(value, ctx);
  if (a.rank() == 0) return source_enclosed_item(item_at(a.store(), 0), ctx);
  Elision el{a.count() > ctx.limit, ctx.keep};
  if (a.rank() == 1) {
    if (!keyed)
      if (std::optional<std::string> q = text_as_quoted_literal(value)) return *q;
    if (value_is_integer_stored(value)) return "[" + elements_text(value, &exact_element_text, ctx, el) + "]ₓ";
    return source_vector(value, ctx, el);
  }
  if (keyed) return source_keyed_array(value, ctx);
  if (value_is_integer_stored(value)) return source_literal_vector(value, &exact_element_text, ctx, el) + "ₓ";
  return source_literal_vector(value, [](const Item& e, const SourceContext& c) { return source_parenthesized(e, c); }, ctx, el);
}

std::string function_text_with_suffix(const FunctionValue&, std::string_view suffix, unsigned) {
  return "{function}" + std::string(suffix);
}

}  // namespace kavrel

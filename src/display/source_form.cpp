#include "display/source_form.hpp"

#include <limits>

#include "array/elements.hpp"
#include "array/source.hpp"
#include "base/utf8.hpp"
#include "eval/labels.hpp"
#include "eval/system_names.hpp"
#include "number/text.hpp"

namespace kavrel {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool any_keys(const AxisInfo* info) {
  if (info)
    for (const Ref<AxisKeys>& k : info->keys)
      if (k) return true;
  return false;
}

bool any_names(const AxisInfo* info) {
  if (info)
    for (const Text& n : info->names)
      if (n) return true;
  return false;
}

// "[" "row":2 3 "]⍴" and the array without its names.
std::string named_axes_source(const Item& value, const SourceContext& ctx) {
  const Array& a = value.as_array();
  const AxisInfo& info = *a.axis_info();
  std::string out = "[";
  for (size_t axis = 0; axis < a.rank(); ++axis) {
    if (axis) out += ' ';
    if (axis < info.names.size() && info.names[axis]) out += quoted_literal_text(info.names[axis]->text) + ":";
    out += std::to_string(a.dims()[axis]);
  }
  out += "]⍴";
  Shape s = array_shape_clone(a.shape);
  s.axis_info->names.clear();
  return out + value_to_source(array_item_with_shape(shape_normalize(std::move(s)), a.storage), ctx);
}

// ",•ucs" and every code point: a text holding controls other than line feeds.
std::optional<std::string> control_text_source(const Item& value) {
  std::optional<Text> t = value_as_text(value);
  if (!t) return std::nullopt;
  std::string out = ",•ucs";
  const std::string& s = (*t)->text;
  utf8_for_each(s, [&](char32_t c) {
    out += ' ';
    out += std::to_string(uint32_t(c));
  });
  return out;
}

// A vector hides under the column budget as well as the limit; other arrays
// only under the limit.
Elision list_elision(const Array& a, const SourceContext& ctx) {
  uint64_t n = a.count();
  if (a.rank() == 1) {
    bool over = n > ctx.limit;
    if (!over && ctx.column_budget == std::numeric_limits<uint64_t>::max()) return Elision{};
    return Elision{true, over ? std::min(ctx.keep, ctx.column_budget) : ctx.column_budget};
  }
  return Elision{n > ctx.limit, ctx.keep};
}

std::string function_source(const FunctionValue& f) {
  uint64_t budget = RENDER_BUDGET;
  std::string text = function_to_source(f, budget);
  if (f.kind == FunctionKind::System && !system_function_value(text)) return "⟨" + text + "⟩";
  if (text.find(' ') != std::string::npos) return "(" + text + ")";
  return text;
}

std::string operator_source(const OperatorValue& o) {
  std::string text = fmt_operator_value(o);
  if (text.find(' ') != std::string::npos) return "(" + text + ")";
  return text;
}

std::string array_source(const Item& value, const SourceContext& ctx) {
  const Array& a = value.as_array();
  const AxisInfo* info = a.axis_info();
  if (any_names(info)) return named_axes_source(value, ctx);
  const bool keyed = any_keys(info);
  if (a.rank() == 1 && (a.count() > 0 || fill_item(value).is(Tag::Char))) {
    if (std::optional<std::string> q = text_as_quoted_literal(value)) return *q;
    if (std::optional<std::string> u = control_text_source(value)) return *u;
  }
  if (a.count() == 0 && !keyed) return source_empty_array(value, ctx);
  if (a.rank() == 0) return source_enclosed_item(item_at(a.store(), 0), ctx);
  Elision el = list_elision(a, ctx);
  if (a.rank() == 1) {
    if (value_is_integer_stored(value)) return "[" + elements_text(value, &exact_element_text, ctx, el) + "]ₓ";
    return source_vector(value, ctx, el);
  }
  if (keyed) return source_keyed_array(value, ctx);
  if (value_is_integer_stored(value)) return source_literal_vector(value, &exact_element_text, ctx, el) + "ₓ";
  return source_literal_vector(value, [](const Item& e, const SourceContext& c) { return source_parenthesized(e, c); },
                               ctx, el);
}

}  // namespace

std::string number_to_source(const SourceContext& ctx, const Item& number) {
  if (ctx.prec <= 16) return number_text(number_round_digits(number, unsigned(ctx.prec)));
  return number_text(number);
}

std::string character_source(char32_t c) {
  if (is_control(c)) return "•ucs " + std::to_string(uint32_t(c));
  if (c == U'\'') return "'''";
  std::string s = "'";
  append_utf8(s, c);
  return s + "'";
}

std::string value_to_source(const Item& value, const SourceContext& ctx) {
  switch (value.tag()) {
    case Tag::Char: return character_source(value.as_char());
    case Tag::Function: return function_source(value.as_function());
    case Tag::Operator: return operator_source(value.as_operator());
    case Tag::Array: return array_source(value, ctx);
    case Tag::None: return "";
    default: return number_to_source(ctx, value);
  }
}

std::string function_text_with_suffix(const FunctionValue& f, std::string_view suffix, unsigned depth_budget) {
  uint64_t budget = depth_budget;
  std::string text = function_to_source(f, budget);
  auto ends_with_number = [&] {
    return (!text.empty() && text.back() >= '0' && text.back() <= '9') || text.ends_with("ₓ") || text.ends_with("∞");
  };
  if (text.find(' ') != std::string::npos || ends_with_number()) text = "(" + text + ")";
  return text + std::string(suffix);
}

}  // namespace kavrel

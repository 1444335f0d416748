#include "display/source_form.hpp"

#include <limits>

#include "array/cells.hpp"
#include "array/elements.hpp"
#include "array/readers.hpp"
#include "base/stack.hpp"
#include "base/utf8.hpp"
#include "display/display_text.hpp"
#include "eval/labels.hpp"
#include "eval/system_names.hpp"
#include "number/text.hpp"

namespace kavrel {

namespace {

constexpr std::string_view kEllipsis = "…";

// Calls f(position) for each written entry of a run of n, and f(none) once for
// the left-out middle.
template <class F>
void walk_run(uint64_t n, Elision el, F&& f) {
  if (!el.elides(n)) {
    for (uint64_t i = 0; i < n; i++) f(std::optional<uint64_t>(i));
    return;
  }
  for (uint64_t i = 0; i < el.keep; i++) f(std::optional<uint64_t>(i));
  f(std::optional<uint64_t>());
  for (uint64_t i = n - el.keep; i < n; i++) f(std::optional<uint64_t>(i));
}

const AxisKeys* axis_keys_of(const Item& value, size_t axis) {
  if (!value.is(Tag::Array)) return nullptr;
  const AxisInfo* info = value.as_array().axis_info();
  if (!info || axis >= info->keys.size()) return nullptr;
  return info->keys[axis].get();
}

bool has_names(const Item& value) {
  if (!value.is(Tag::Array)) return false;
  const AxisInfo* info = value.as_array().axis_info();
  if (!info) return false;
  for (const Text& n : info->names)
    if (n) return true;
  return false;
}

std::string layout_fallback(const Item& value, const SourceContext& ctx) { return layout_array_text(value, ctx.layout); }

std::string parenthesized_renderer(const Item& e, const SourceContext& ctx) { return source_parenthesized(e, ctx); }

// One pass over a source text: calls f(code point bytes) for every code point
// at depth 0 outside strings and character literals, until f returns false.
// Brackets and quotes themselves are structure and are not handed to f.
template <class F>
bool scan_depth0(std::string_view s, F&& f) {
  long depth = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t n = std::min(utf8_sequence_length((unsigned char)s[i]), s.size() - i);
    char c = s[i];
    if (c == '"') {
      i++;
      while (i < s.size()) {
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            i += 2;
            continue;
          }
          i++;
          break;
        }
        i++;
      }
      continue;
    }
    if (c == '\'') {
      // A character literal: the character and its closing quote, as code points.
      i++;
      for (int k = 0; k < 2 && i < s.size(); k++) i += std::min(utf8_sequence_length((unsigned char)s[i]), s.size() - i);
      continue;
    }
    if (c == '(' || c == '[' || c == '{') {
      depth++;
    } else if (c == ')' || c == ']' || c == '}') {
      depth--;
    } else if (depth == 0 && !f(s.substr(i, n))) {
      return false;
    }
    i += n;
  }
  return true;
}

std::string in_parens(std::string text) { return "(" + text + ")"; }

// The same array without its keys (names and renderer stay).
Item value_without_keys(const Item& value) {
  if (!value_has_axis_keys(value)) return value;
  const Array& a = value.as_array();
  Shape s = array_shape_clone(a.shape);
  s.axis_info->keys.clear();
  return array_item_with_shape(shape_normalize(std::move(s)), a.storage);
}

std::string keyed_item_text_at(const Item& value, std::optional<uint64_t> pos, ElementRenderer r,
                               const SourceContext& ctx) {
  if (!pos) return std::string(kEllipsis);
  std::string text = r(value_ravel_item(value, size_t(*pos)), ctx);
  if (const AxisKeys* k = axis_keys_of(value, 0); k && *pos < k->size() && k->keys[*pos])
    return quoted_literal_text(k->keys[*pos]->text) + ":" + text;
  return text;
}

uint64_t saturating_count(const Item& value) {
  KindResult<uint64_t> n = dims_product_checked(Dims(value_dims(value).begin(), value_dims(value).end()));
  return n ? *n : std::numeric_limits<uint64_t>::max();
}

// One row, eliding when its element count exceeds `limit`.
std::string source_row_text(const Item& row, ElementRenderer r, const SourceContext& ctx, uint64_t limit,
                            uint64_t keep) {
  return elements_text(row, r, ctx, Elision{saturating_count(row) > limit, keep});
}

std::string source_literal_vector(const Item& array, ElementRenderer r, const SourceContext& ctx, Elision el);

std::string source_cell_text(const Item& cell, ElementRenderer r, const SourceContext& ctx, Elision el) {
  size_t rank = value_rank(cell);
  if (rank == 1 && !value_has_axis_keys(cell) && !text_as_quoted_literal(cell)) {
    uint64_t n = value_count(cell);
    if (n == 1) return "[" + r(value_ravel_item(cell, 0), ctx) + "]";
    std::string out;
    bool first = true;
    walk_run(n, el, [&](std::optional<uint64_t> p) {
      if (!first) out += ' ';
      first = false;
      out += p ? r(value_ravel_item(cell, size_t(*p)), ctx) : std::string(kEllipsis);
    });
    return out;
  }
  if (rank >= 2 && !value_has_axis_keys(cell)) return source_literal_vector(cell, r, ctx, el);
  return r(cell, ctx);
}

// An array by its major cells: "[" cells joined by " ⋄ " "]".
std::string source_literal_vector(const Item& array, ElementRenderer r, const SourceContext& ctx, Elision el) {
  size_t rank = value_rank(array);
  if (rank == 0) return layout_fallback(array, ctx);
  KindResult<CellView> view = value_frame_count(array, rank - 1);
  if (!view) return layout_fallback(array, ctx);
  std::vector<std::string> cells;
  bool failed = false;
  walk_run(view->frame_count, el, [&](std::optional<uint64_t> p) {
    if (failed) return;
    if (!p) {
      cells.emplace_back(kEllipsis);
      return;
    }
    KindResult<Item> cell = item_in_array_at(*view, *p);
    if (!cell) {
      failed = true;
      return;
    }
    cells.push_back(source_cell_text(*cell, r, ctx, el));
  });
  if (failed) return layout_fallback(array, ctx);
  if (cells.size() == 1) return "[" + cells[0] + " ⋄]";
  return "[" + join_lines(cells, " ⋄ ") + "]";
}

// Every element a vector with elements, no axis name, and not a text.
bool is_vector_of_rows(const Item& v) {
  uint64_t n = value_count(v);
  if (n < 2 || axis_keys_of(v, 0)) return false;
  for (uint64_t i = 0; i < n; i++) {
    Item e = value_ravel_item(v, size_t(i));
    if (value_rank(e) != 1 || value_count(e) == 0 || has_names(e) || value_as_text(e)) return false;
  }
  return true;
}

std::string source_vector(const Item& vector, const SourceContext& ctx, Elision el) {
  uint64_t n = value_count(vector);
  if (n == 0 && axis_keys_of(vector, 0)) return "⍬:⍬";
  if (is_vector_of_rows(vector)) {
    bool exact = true;
    for (uint64_t i = 0; i < n && exact; i++) {
      Item e = value_ravel_item(vector, size_t(i));
      exact = value_is_integer_stored(e);
    }
    ElementRenderer r = exact ? &exact_element_text : &parenthesized_renderer;
    std::vector<std::string> rows;
    walk_run(n, el, [&](std::optional<uint64_t> p) {
      rows.push_back(p ? source_row_text(value_ravel_item(vector, size_t(*p)), r, ctx, ctx.limit, ctx.keep)
                       : std::string(kEllipsis));
    });
    return "(" + join_lines(rows, " ⋄ ") + ")" + (exact ? "ₓ" : "");
  }
  return "[" + elements_text(vector, &parenthesized_renderer, ctx, el) + "]";
}

std::string source_empty_array(const Item& array, const SourceContext& ctx) {
  Item f = fill_item(array);
  if (value_rank(array) == 1) {
    switch (f.tag()) {
      case Tag::Integer:
      case Tag::Rational: return "⍬ₓ";
      case Tag::Boolean: return "0⍴$f";
      case Tag::Float:
      case Tag::Complex: return "⍬";
      case Tag::Char: return "\"\"";
      default: break;
    }
  }
  std::string out;
  for (uint64_t d : value_dims(array)) {
    if (!out.empty()) out += ' ';
    out += std::to_string(d);
  }
  out += "⍴";
  out += f.is(Tag::Array) ? source_enclosed_item(f, ctx) : value_to_source(f, ctx);
  return out;
}

std::string source_keyed_array(const Item& array, const SourceContext& ctx) {
  Elision el{value_count(array) > ctx.limit, ctx.keep};
  return "[" + join_lines(axis_keys_text(array, el), ";") + "]:" + value_to_source(value_without_keys(array), ctx);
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
  const bool keyed = value_has_axis_keys(value);
  if (has_names(value)) return named_axes_source(value, ctx);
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
  return source_literal_vector(value, &parenthesized_renderer, ctx, el);
}

}  // namespace

std::string value_to_source(const Item& value, const SourceContext& ctx) {
  switch (value.tag()) {
    case Tag::Char: return character_source(value.as_char());
    case Tag::Function: return function_source(value.as_function());
    case Tag::Operator: return operator_source(value.as_operator());
    case Tag::Array: return with_stack_guard([&] { return array_source(value, ctx); });
    case Tag::None: return "";
    default: return number_to_source(ctx, value);
  }
}

std::string number_to_source(const SourceContext& ctx, const Item& number) {
  if (ctx.prec <= 16) return number_text(number_round_digits(number, unsigned(ctx.prec)));
  return number_text(number);
}

std::string exact_element_text(const Item& number, const SourceContext&) {
  std::string s;
  write_number_text(number, NumberSink{s, true});
  return s;
}

bool is_control_code(char32_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string character_source(char32_t c) {
  if (is_control_code(c)) return "•ucs " + std::to_string(uint32_t(c));
  if (c == U'\'') return "'''";
  std::string s = "'";
  append_utf8(s, c);
  return s + "'";
}

std::optional<std::string> text_as_quoted_literal(const Item& value) {
  if (!value.is(Tag::Char) && !(value.is(Tag::Array) && value.as_array().rank() == 1)) return std::nullopt;
  std::optional<Text> t = value_as_text(value);
  if (!t) return std::nullopt;
  // Every control character is one byte in UTF-8; U+0080..U+009F are C2 80..C2 9F.
  const std::string& s = (*t)->text;
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char b = (unsigned char)s[i];
    if ((b < 0x20 && b != '\n') || b == 0x7F) return std::nullopt;
    if (b == 0xC2 && i + 1 < s.size() && (unsigned char)s[i + 1] <= 0x9F) return std::nullopt;
  }
  return quoted_literal_text(s);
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

std::string source_enclosed_item(const Item& item, const SourceContext& ctx) {
  if (item.is(Tag::Function)) return function_text_with_suffix(item.as_function(), "ᵘ", 1000);
  return "⊂" + source_parenthesized(item, ctx);
}

std::string source_parenthesized(const Item& value, const SourceContext& ctx) {
  std::string text = value_to_source(value, ctx);
  bool bare = scan_depth0(text, [](std::string_view cp) { return cp != " " && cp != ":"; });
  return bare ? text : in_parens(std::move(text));
}

std::string source_operand(const Item& value) {
  std::string text = value_to_source(value, SourceContext{});
  static constexpr std::string_view kAllowed[] = {"¯", "∞", "⍬", "ᵣ", "ₑ", "ₓ", "ⱼ"};
  bool bare = scan_depth0(text, [](std::string_view cp) {
    if (cp.size() == 1) return (cp[0] >= '0' && cp[0] <= '9') || cp[0] == ' ' || cp[0] == '.';
    for (std::string_view a : kAllowed)
      if (cp == a) return true;
    return false;
  });
  return bare ? text : in_parens(std::move(text));
}

std::string elements_text(const Item& value, ElementRenderer r, const SourceContext& ctx, Elision el) {
  std::string out;
  bool first = true;
  walk_run(value_count(value), el, [&](std::optional<uint64_t> p) {
    if (!first) out += ' ';
    first = false;
    out += keyed_item_text_at(value, p, r, ctx);
  });
  return out;
}

std::string char_row_text(const Item& value, Elision el) {
  std::string out;
  walk_run(value_count(value), el, [&](std::optional<uint64_t> p) {
    if (!p) {
      out += kEllipsis;
      return;
    }
    Item e = value_ravel_item(value, size_t(*p));
    if (e.is(Tag::Char)) append_utf8(out, e.as_char());
    else out += kEllipsis;
  });
  return out;
}

std::vector<std::string> axis_keys_text(const Item& array, Elision el) {
  std::vector<std::string> out;
  std::span<const uint64_t> dims = value_dims(array);
  for (size_t axis = 0; axis < dims.size(); axis++) {
    const AxisKeys* k = axis_keys_of(array, axis);
    std::vector<std::string> labels;
    walk_run(dims[axis], el, [&](std::optional<uint64_t> p) {
      if (!p) labels.emplace_back(kEllipsis);
      else if (k && *p < k->size() && k->keys[*p]) labels.push_back(quoted_literal_text(k->keys[*p]->text));
      else labels.push_back(std::to_string(*p));
    });
    if (labels.empty()) out.emplace_back("⍬");
    else if (labels.size() == 1) out.push_back("[" + labels[0] + "]");
    else out.push_back(join_lines(labels, " "));
  }
  return out;
}

bool value_has_axis_keys(const Item& value) {
  if (!value.is(Tag::Array)) return false;
  const AxisInfo* info = value.as_array().axis_info();
  if (!info) return false;
  for (const Ref<AxisKeys>& k : info->keys)
    if (k) return true;
  return false;
}

bool value_holds_function(const Item& value) {
  switch (value.tag()) {
    case Tag::Function:
    case Tag::Operator: return true;
    case Tag::Array: {
      const Storage& s = value.as_array().store();
      if (!s.is_mixed()) return false;
      return with_stack_guard([&] {
        if (s.size() == 0) return value_holds_function(fill_item(value));
        for (const Item& it : s.items())
          if (value_holds_function(it)) return true;
        return false;
      });
    }
    default: return false;
  }
}

bool value_shows_flat(const Item& value) {
  if (!value.is(Tag::Array)) return false;
  const Array& a = value.as_array();
  if (a.rank() != 1 || a.count() < 2 || value_has_axis_keys(value) || has_names(value) || text_as_quoted_literal(value))
    return false;
  const Storage& s = a.store();
  switch (s.variant()) {
    case StoreVariant::Boolean:
    case StoreVariant::Float:
    case StoreVariant::Complex: return true;
    case StoreVariant::Integer: return false;
    case StoreVariant::Character:
      for (char32_t c : s.elems<char32_t>())
        if (is_control_code(c)) return false;
      return true;
    case StoreVariant::Mixed:
      for (const Item& it : s.items()) {
        if (it.is_number()) continue;
        if (it.is(Tag::Char) && !is_control_code(it.as_char())) continue;
        if (!it.is(Tag::Char) && text_as_quoted_literal(it)) continue;
        return false;
      }
      return true;
  }
  return false;
}

std::vector<std::string> element_source_texts(const Item& value, const SourceContext& ctx) {
  ValueElements it = value_elements(value);
  return collect_plain(it, [&](const Item& e) { return value_to_source(e, ctx); });
}

std::vector<std::string> element_texts_formatted(const Item& value, ElementRenderer r, const SourceContext& ctx) {
  ValueElements it = value_elements(value);
  return collect_plain(it, [&](const Item& e) { return r(e, ctx); });
}

std::vector<std::string> element_display_texts(const Item& value, const SourceContext& display) {
  return element_source_texts(value, display);
}

}  // namespace kavrel

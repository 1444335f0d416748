#include "display/layout.hpp"

#include "array/array.hpp"
#include "number/text.hpp"

namespace kavrel {

// Until the display exists: scalars as their text, arrays row by row with
// their elements separated by blanks.
static void scalar_text(const Item& it, std::string& out) {
  if (it.is_number()) {
    write_number_text(it, NumberSink{out, true});
  } else if (it.is(Tag::Char)) {
    append_utf8(out, it.as_char());
  } else if (it.is(Tag::Array)) {
    std::vector<std::string> lines = layout_array_text(it, LayoutSettings::defaults());
    for (size_t i = 0; i < lines.size(); i++) {
      if (i) out += ' ';
      out += lines[i];
    }
  } else {
    out += kind_name(it);
  }
}

std::vector<std::string> layout_array_text(const Item& value, const LayoutSettings&) {
  std::vector<std::string> lines;
  if (!value.is(Tag::Array)) {
    lines.emplace_back();
    scalar_text(value, lines.back());
    return lines;
  }
  const Array& a = value.as_array();
  size_t n = a.count();
  size_t row = a.rank() == 0 ? 1 : size_t(a.dims().back());
  bool chars = a.store().variant() == StoreVariant::Character;
  lines.emplace_back();
  for (size_t i = 0; i < n; i++) {
    if (i && row && i % row == 0) lines.emplace_back();
    else if (i && !chars) lines.back() += ' ';
    scalar_text(item_at(a.store(), i), lines.back());
  }
  return lines;
}

}  // namespace kavrel

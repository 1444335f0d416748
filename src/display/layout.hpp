// The text layout of values, as the value model asks for it.
#pragma once

#include <string>
#include <vector>

#include "array/item.hpp"

namespace kavrel {

struct LayoutSettings {
  size_t width_limit = 0;  // 0: no limit
  size_t line_limit = 0;   // 0: no limit
  static const LayoutSettings& defaults() {
    static const LayoutSettings d;
    return d;
  }
};

// The display form of a value as text lines.
std::vector<std::string> layout_array_text(const Item& value, const LayoutSettings& settings);

}  // namespace kavrel

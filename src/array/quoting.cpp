/*
 * Copies the text byte by byte, so UTF-8 sequences pass through unchanged.
 */
#include "array/quoting.hpp"

namespace kavrel {

std::string quoted_literal_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

}  // namespace kavrel

// The shape the tests' value printers put before the items of an array.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kavrel::test {

// "2,3,:" for an array other than a vector; nothing for a vector.
inline std::string shape_prefix(std::span<const uint64_t> dims) {
  if (dims.size() == 1) return {};
  std::string s;
  for (uint64_t d : dims) s += std::to_string(d) + ",";
  return s + ":";
}

}  // namespace kavrel::test

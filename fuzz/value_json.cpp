// JSON through the value protocol's readers. A value read once is written
// and read again: the second writing must equal the first.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.hpp"
#include "protocol/value_json.hpp"
#include "reference/reference.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel;
  auto v = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return -1;  // the json target covers the reader's refusals
  for (bool numbers_as_floats : {false, true}) {
    auto item = array_from_json(*v, numbers_as_floats);
    if (!item) continue;
    std::optional<json::Value> first = value_to_json(*item);
    if (!first) __builtin_trap();  // nothing read from JSON holds a function
    auto back = array_from_json(*first, false);
    if (!back) __builtin_trap();
    std::optional<json::Value> second = value_to_json(*back);
    if (!second || !(*second == *first)) __builtin_trap();
  }
  (void)captured_value_from_json(*v);
  return 0;
}

// Any bytes through the strict JSON reader; what it accepts must come back
// the same through both writers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.hpp"

namespace {

void expect_same_after(const kavrel::json::Value& v, const std::string& written) {
  auto again = kavrel::json::parse(written);
  if (!again || !(*again == v)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kavrel;
  auto v = json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) {
    (void)v.error().text();
    return 0;
  }
  expect_same_after(*v, json::write(*v));
  expect_same_after(*v, json::write_indented(*v));
  (void)json::describe(*v);
  return 0;
}

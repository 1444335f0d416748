// KAVREL_QUICK_ROADS=off runs the tests with the quick roads off: CTest runs
// the evaluator's tests once more so (see CMakeLists.txt), and what they
// check then holds on the roads the quick ones stand in for.
#include <cstdlib>
#include <string_view>

#include "base/quick_roads.hpp"

namespace kavrel {
namespace {

const bool quick_roads_taken = [] {
  const char* v = std::getenv("KAVREL_QUICK_ROADS");
  if (v && std::string_view(v) == "off") detail::quick_roads.store(false, std::memory_order_relaxed);
  return true;
}();

}  // namespace
}  // namespace kavrel

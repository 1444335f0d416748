// The quick roads: every road that stands in for a longer one and must give
// what that one gives, to the value, the error with its calls, the output and
// the looks for an interrupt (the evaluator's bound forms among them). A road
// asks quick_roads_on() before it takes itself; a test turns them all off to
// hold them to the roads they stand in for.
#pragma once

#include <atomic>

namespace kavrel {

namespace detail {
inline std::atomic<bool> quick_roads{true};
}  // namespace detail

inline bool quick_roads_on() noexcept { return detail::quick_roads.load(std::memory_order_relaxed); }

// Holds the quick roads on or off for its lifetime, as they were before
// after it. Not for use while another thread evaluates.
class QuickRoads {
 public:
  explicit QuickRoads(bool on) noexcept : before_(quick_roads_on()) {
    detail::quick_roads.store(on, std::memory_order_relaxed);
  }
  ~QuickRoads() { detail::quick_roads.store(before_, std::memory_order_relaxed); }
  QuickRoads(const QuickRoads&) = delete;
  QuickRoads& operator=(const QuickRoads&) = delete;

 private:
  bool before_;
};

}  // namespace kavrel

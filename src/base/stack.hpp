// Deep recursion without running off the machine stack: a nested evaluation,
// or one level of a walk over a deeply nested value, that finds less than
// 1 MiB left continues on a fresh 16 MiB segment on the same thread, so
// signal checks stay on the evaluating thread.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace kavrel {

inline constexpr size_t STACK_THRESHOLD = 0xFFFFF;
inline constexpr size_t STACK_SEGMENT_SIZE = 16'777'216;

// Bytes left on the current stack segment, or none when unknown.
std::optional<size_t> remaining_stack() noexcept;

// The ends of the segment a thread runs on, kept where an evaluation can
// read them: a thread-local read from the loaded module is a call, and the
// evaluator looks at the stack at every application. A frame outside them
// (a walk moved to a segment of its own meanwhile) looks the thread-local up.
struct StackBound {
  const char* low = nullptr;
  const char* high = nullptr;
  bool holds(const char* here) const noexcept { return here > low && here < high; }
};
// The calling thread's bound as it is now.
StackBound stack_bound_here() noexcept;

// Runs fn(arg) on a segment of its own, a fresh one or one a deep call on
// this thread used before; an exception thrown by fn comes out here. While
// fn runs, `bound` (when given) holds the segment's bound.
void run_on_fresh_segment(void (*fn)(void*), void* arg, StackBound* bound = nullptr);

// Out of line: the callers' frames, which a deep recursion stacks per level,
// hold none of its values.
template <class F>
[[gnu::noinline]] auto on_fresh_segment(StackBound* bound, F&& f) -> decltype(f()) {
  if constexpr (std::is_void_v<decltype(f())>) {
    run_on_fresh_segment([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f, bound);
  } else {
    std::optional<decltype(f())> out;
    auto body = [&] { out.emplace(f()); };
    run_on_fresh_segment([](void* p) { (*static_cast<decltype(body)*>(p))(); }, &body, bound);
    return std::move(*out);
  }
}

template <class F>
auto with_stack_guard(F&& f) -> decltype(f()) {
  if (auto left = remaining_stack(); left && *left > STACK_THRESHOLD) return f();
  return on_fresh_segment(nullptr, std::forward<F>(f));
}

// Whether the segment a caller keeps the bound of, for the thread it runs
// on, has room here for one more nested evaluation.
[[gnu::always_inline]] inline bool stack_room(StackBound& bound) noexcept {
  const auto* here = static_cast<const char*>(__builtin_frame_address(0));
  if (!bound.holds(here)) [[unlikely]]
    bound = stack_bound_here();
  return bound.holds(here) && size_t(here - bound.low) > STACK_THRESHOLD;
}

// The same through a bound the caller keeps for the thread it runs on.
template <class F>
auto with_stack_guard(StackBound& bound, F&& f) -> decltype(f()) {
  if (stack_room(bound)) [[likely]]
    return f();
  return on_fresh_segment(&bound, std::forward<F>(f));
}

}  // namespace kavrel

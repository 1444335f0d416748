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

// Runs fn(arg) on a newly allocated segment and releases it afterwards; an
// exception thrown by fn comes out here.
void run_on_fresh_segment(void (*fn)(void*), void* arg);

template <class F>
auto with_stack_guard(F&& f) -> decltype(f()) {
  if (auto left = remaining_stack(); left && *left > STACK_THRESHOLD) return f();
  if constexpr (std::is_void_v<decltype(f())>) {
    run_on_fresh_segment([](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f);
  } else {
    std::optional<decltype(f())> out;
    auto body = [&] { out.emplace(f()); };
    run_on_fresh_segment([](void* p) { (*static_cast<decltype(body)*>(p))(); }, &body);
    return std::move(*out);
  }
}

}  // namespace kavrel

#include "base/stack.hpp"

#include <pthread.h>

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include <exception>

#if defined(__SANITIZE_ADDRESS__)
#define KAVREL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KAVREL_ASAN 1
#endif
#endif
#if defined(KAVREL_ASAN)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace kavrel {

namespace ctx = boost::context;

// The ends of the thread's own stack (found on first use) and of the segment
// it runs on (null while it runs on its own); one thread-local, so that a look
// at the stack finds both at one address.
struct StackLows {
  StackBound segment;
  StackBound own;
  bool own_known = false;
};
static constinit thread_local StackLows lows;

static StackBound thread_stack() noexcept {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return {};
  void* addr = nullptr;
  size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || addr == nullptr) return {};
  return StackBound{static_cast<const char*>(addr), static_cast<const char*>(addr) + size};
}

[[gnu::hot]] StackBound stack_bound_here() noexcept {
  // The address taken once: the compiler would ask the dynamic loader for
  // it again at each member read (a module's thread-locals are dynamic).
  StackLows* p = &lows;
  asm("" : "+r"(p));
  StackLows& l = *p;
  if (!l.own_known) [[unlikely]] {
    l.own = thread_stack();
    l.own_known = true;
  }
  return l.segment.low ? l.segment : l.own;
}

std::optional<size_t> remaining_stack() noexcept {
  const StackBound b = stack_bound_here();
  const auto* here = static_cast<const char*>(__builtin_frame_address(0));
  if (b.low == nullptr || here <= b.low) return std::nullopt;
  return size_t(here - b.low);
}

namespace {

// Segments that deep calls on this thread gave back, kept for the next ones:
// a fresh segment's pages are each faulted in and cleared by the kernel as
// the recursion first touches them, which costs a deep recursion more than
// its own work. A few are kept: each holds what the deepest call touched.
struct SegmentPool {
  static constexpr size_t KEPT = 2;
  ctx::stack_context kept[KEPT];
  size_t count = 0;
  ~SegmentPool() {
    ctx::protected_fixedsize_stack unmap{STACK_SEGMENT_SIZE};
    while (count > 0) unmap.deallocate(kept[--count]);
  }
};
thread_local SegmentPool pool;

// Remembers where the segment it hands out begins, and its size.
struct RecordingStack {
  ctx::protected_fixedsize_stack inner{STACK_SEGMENT_SIZE};
  const char** low;
  size_t* size;
  ctx::stack_context allocate() {
    SegmentPool& p = pool;
    ctx::stack_context sc = p.count > 0 ? p.kept[--p.count] : inner.allocate();
    *low = static_cast<const char*>(sc.sp) - sc.size;
    *size = sc.size;
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept {
#if defined(KAVREL_ASAN)
    // The frames that ran here leave their marks behind; a segment used at
    // the same place later must not find them.
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(sc.sp) - sc.size, sc.size);
#endif
    SegmentPool& p = pool;
    if (p.count < SegmentPool::KEPT)
      p.kept[p.count++] = sc;
    else
      inner.deallocate(sc);
  }
};

// The address sanitizer follows the thread from stack to stack only when
// told of each switch.
struct SwitchNotes {
#if defined(KAVREL_ASAN)
  void* fake_stack = nullptr;
  const void* caller_bottom = nullptr;
  size_t caller_size = 0;
  void to_segment(const char* low, size_t size) { __sanitizer_start_switch_fiber(&fake_stack, low, size); }
  void on_segment() { __sanitizer_finish_switch_fiber(nullptr, &caller_bottom, &caller_size); }
  void leaving_segment() { __sanitizer_start_switch_fiber(nullptr, caller_bottom, caller_size); }
  void back() { __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr); }
#else
  void to_segment(const char*, size_t) {}
  void on_segment() {}
  void leaving_segment() {}
  void back() {}
#endif
};
}  // namespace

void run_on_fresh_segment(void (*fn)(void*), void* arg, StackBound* bound) {
  const char* low = nullptr;
  size_t size = 0;
  std::exception_ptr error;
  const StackBound saved = lows.segment;
  const StackBound saved_bound = bound ? *bound : StackBound{};
  SwitchNotes notes;
  {
    ctx::fiber f(std::allocator_arg, RecordingStack{ctx::protected_fixedsize_stack{STACK_SEGMENT_SIZE}, &low, &size},
                 [&](ctx::fiber&& caller) {
                   notes.on_segment();
                   lows.segment = StackBound{low, low + size};
                   if (bound) *bound = lows.segment;
                   try {
                     fn(arg);
                   } catch (...) {
                     error = std::current_exception();
                   }
                   lows.segment = saved;
                   notes.leaving_segment();
                   return std::move(caller);
                 });
    notes.to_segment(low, size);
    std::move(f).resume();
    notes.back();
  }
  lows.segment = saved;
  if (bound) *bound = saved_bound;
  if (error) std::rethrow_exception(error);
}

}  // namespace kavrel

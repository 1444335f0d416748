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

// The lowest usable addresses of the thread's own stack (found on first
// use) and of the segment it runs on (null while it runs on its own); one
// thread-local, so that a look at the stack finds both at one address.
struct StackLows {
  const char* segment = nullptr;
  const char* own = nullptr;
  bool own_known = false;
};
static constinit thread_local StackLows lows;

static const char* thread_stack_low() noexcept {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return nullptr;
  void* addr = nullptr;
  size_t size = 0;
  const int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || addr == nullptr) return nullptr;
  return static_cast<const char*>(addr);
}

std::optional<size_t> remaining_stack() noexcept {
  StackLows& l = lows;
  if (!l.own_known) [[unlikely]] {
    l.own = thread_stack_low();
    l.own_known = true;
  }
  const char* low = l.segment ? l.segment : l.own;
  const auto* here = static_cast<const char*>(__builtin_frame_address(0));
  if (low == nullptr || here <= low) return std::nullopt;
  return size_t(here - low);
}

namespace {
// Remembers where the segment it hands out begins, and its size.
struct RecordingStack {
  ctx::protected_fixedsize_stack inner{STACK_SEGMENT_SIZE};
  const char** low;
  size_t* size;
  ctx::stack_context allocate() {
    ctx::stack_context sc = inner.allocate();
    *low = static_cast<const char*>(sc.sp) - sc.size;
    *size = sc.size;
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept {
#if defined(KAVREL_ASAN)
    // The frames that ran here leave their marks behind; a segment mapped
    // at the same place later must not find them.
    ASAN_UNPOISON_MEMORY_REGION(static_cast<char*>(sc.sp) - sc.size, sc.size);
#endif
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

void run_on_fresh_segment(void (*fn)(void*), void* arg) {
  const char* low = nullptr;
  size_t size = 0;
  std::exception_ptr error;
  const char* const saved = lows.segment;
  SwitchNotes notes;
  {
    ctx::fiber f(std::allocator_arg, RecordingStack{ctx::protected_fixedsize_stack{STACK_SEGMENT_SIZE}, &low, &size},
                 [&](ctx::fiber&& caller) {
                   notes.on_segment();
                   lows.segment = low;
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
  if (error) std::rethrow_exception(error);
}

}  // namespace kavrel

#include "base/stack.hpp"

#include <pthread.h>

#include <boost/context/fiber.hpp>
#include <boost/context/protected_fixedsize_stack.hpp>

#include <exception>

namespace kavrel {

namespace ctx = boost::context;

// The lowest usable address of the segment the thread runs on; null while it
// runs on its own stack.
static thread_local const char* segment_low = nullptr;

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
  static thread_local const char* const own_low = thread_stack_low();
  const char* low = segment_low ? segment_low : own_low;
  const auto* here = static_cast<const char*>(__builtin_frame_address(0));
  if (low == nullptr || here <= low) return std::nullopt;
  return size_t(here - low);
}

namespace {
// Remembers where the segment it hands out begins.
struct RecordingStack {
  ctx::protected_fixedsize_stack inner{STACK_SEGMENT_SIZE};
  const char** low;
  ctx::stack_context allocate() {
    ctx::stack_context sc = inner.allocate();
    *low = static_cast<const char*>(sc.sp) - sc.size;
    return sc;
  }
  void deallocate(ctx::stack_context& sc) noexcept { inner.deallocate(sc); }
};
}  // namespace

void run_on_fresh_segment(void (*fn)(void*), void* arg) {
  const char* low = nullptr;
  std::exception_ptr error;
  const char* const saved = segment_low;
  {
    ctx::fiber f(std::allocator_arg, RecordingStack{ctx::protected_fixedsize_stack{STACK_SEGMENT_SIZE}, &low},
                 [&](ctx::fiber&& caller) {
                   segment_low = low;
                   try {
                     fn(arg);
                   } catch (...) {
                     error = std::current_exception();
                   }
                   segment_low = saved;
                   return std::move(caller);
                 });
    std::move(f).resume();
  }
  segment_low = saved;
  if (error) std::rethrow_exception(error);
}

}  // namespace kavrel

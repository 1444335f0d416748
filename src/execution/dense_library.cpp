#include "execution/dense_library.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kavrel {

namespace {

std::mutex library;
// How many of this thread's locks are open; only the outermost holds the mutex.
thread_local unsigned depth = 0;

// The library frees its work buffers as the process ends, under any call
// still running on another thread (one an interrupt left, whose answer no
// one waits for): the end keeps the library from then on, and when a call
// holds it, the process ends at once, its standard streams flushed, before
// anything the call uses is freed.
void keep_library_at_exit(int status, void*) {
  if (depth != 0 || library.try_lock()) return;
  std::fflush(nullptr);
  _exit(status);
}
const int kept_at_exit = on_exit(keep_library_at_exit, nullptr);

}  // namespace

DenseLibraryLock::DenseLibraryLock() {
  if (depth == 0) library.lock();
  ++depth;
  owns_ = true;
}

DenseLibraryLock::DenseLibraryLock(std::try_to_lock_t) {
  if (depth == 0 && !library.try_lock()) return;
  ++depth;
  owns_ = true;
}

DenseLibraryLock::~DenseLibraryLock() {
  if (!owns_) return;
  if (--depth == 0) library.unlock();
}

}  // namespace kavrel

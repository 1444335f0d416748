#include "execution/dense_library.hpp"

#include <cstdlib>

namespace kavrel {

namespace {

std::mutex library;
// How many of this thread's locks are open; only the outermost holds the mutex.
thread_local unsigned depth = 0;

// The library frees its work buffers when the process ends, under a call an
// interrupt left running on its own thread: the end waits for that call and
// keeps the library from then on.
void keep_library_at_exit() {
  if (depth == 0) library.lock();
}
const int kept_at_exit = std::atexit(keep_library_at_exit);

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

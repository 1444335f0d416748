// The dense linear algebra library admits one thread at a time: OpenBLAS's
// single-threaded build keeps one table of work buffers for every caller, and
// two threads inside it at once corrupt each other's results. Every call into
// it holds this lock; a thread that already holds it passes straight through.
#pragma once

#include <mutex>

namespace kavrel {

class DenseLibraryLock {
 public:
  // Waits for the library.
  DenseLibraryLock();
  // Takes the library only if it is free (or already this thread's).
  explicit DenseLibraryLock(std::try_to_lock_t);
  DenseLibraryLock(const DenseLibraryLock&) = delete;
  DenseLibraryLock& operator=(const DenseLibraryLock&) = delete;
  ~DenseLibraryLock();

  bool owns() const { return owns_; }

 private:
  bool owns_ = false;
};

}  // namespace kavrel

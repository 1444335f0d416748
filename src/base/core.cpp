#include "base/core.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace kavrel {

void internal_fault(const char* what) { throw InternalFault(what); }

void out_of_memory() { throw std::bad_alloc(); }

void ref_destroy(SharedText* p) noexcept { delete p; }

void advise_large_allocation(void* p, size_t bytes) noexcept {
  // Only whole pages inside the block; a refusal changes nothing.
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t start = (uintptr_t(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (uintptr_t(p) + bytes) & ~(page - 1);
  if (end > start) (void)madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

}  // namespace kavrel

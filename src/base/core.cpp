#include "base/core.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace kavrel {

void internal_fault(const char* what) { throw InternalFault(what); }

void out_of_memory() { throw std::bad_alloc(); }

void ref_destroy(SharedText* p) noexcept { delete p; }

namespace {

constexpr size_t HUGE_PAGE = size_t(2) << 20;

size_t page_size() noexcept {
  static const size_t page = size_t(sysconf(_SC_PAGESIZE));
  return page;
}

// A large block's mapping: its byte count rounded up to whole pages.
size_t mapped_bytes(size_t bytes) noexcept { return (bytes + page_size() - 1) & ~(page_size() - 1); }

bool is_large(size_t bytes) noexcept { return bytes >= LARGE_ALLOCATION; }

// A fresh mapping of `size` bytes (whole pages) at a 2 MiB boundary, so that
// huge pages can back all of it; null when refused.
void* map_fresh(size_t size) noexcept {
  const size_t slack = HUGE_PAGE - page_size();
  void* raw = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = uintptr_t(raw);
  const uintptr_t aligned = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = aligned + size, end = start + size + slack;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  // A refusal changes nothing.
  (void)madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

// Freed large mappings kept for reuse, oldest first: a handful, and few
// enough bytes that an idle process holds little.
constexpr size_t KEPT_BLOCKS = 4;
constexpr size_t KEPT_BYTES = size_t(512) << 20;

struct KeptBlock {
  void* p;
  size_t size;
};

std::mutex kept_mutex;
KeptBlock kept[KEPT_BLOCKS];
size_t kept_count = 0;
size_t kept_total = 0;

// The smallest kept mapping of at least `size` bytes and at most half as many
// again, cut to `size`; null when none fits.
void* take_kept(size_t size) noexcept {
  void* p = nullptr;
  size_t have = 0;
  {
    std::lock_guard<std::mutex> lock(kept_mutex);
    size_t best = KEPT_BLOCKS;
    for (size_t i = 0; i < kept_count; ++i) {
      const size_t s = kept[i].size;
      if (s >= size && s - size <= size / 2 && (best == KEPT_BLOCKS || s < kept[best].size)) best = i;
    }
    if (best == KEPT_BLOCKS) return nullptr;
    p = kept[best].p;
    have = kept[best].size;
    kept_total -= have;
    std::memmove(kept + best, kept + best + 1, (kept_count - best - 1) * sizeof(KeptBlock));
    --kept_count;
  }
  if (have > size) munmap(static_cast<char*>(p) + size, have - size);
  return p;
}

// Keeps a freed mapping, unmapping the oldest ones it displaces (or itself,
// when it alone exceeds the bound).
void keep(void* p, size_t size) noexcept {
  if (size > KEPT_BYTES) {
    munmap(p, size);
    return;
  }
  KeptBlock out[KEPT_BLOCKS];
  size_t dropped = 0;
  {
    std::lock_guard<std::mutex> lock(kept_mutex);
    size_t first = 0;
    while (kept_count - first == KEPT_BLOCKS || kept_total + size > KEPT_BYTES) {
      out[dropped++] = kept[first];
      kept_total -= kept[first].size;
      ++first;
    }
    std::memmove(kept, kept + first, (kept_count - first) * sizeof(KeptBlock));
    kept_count -= first;
    kept[kept_count++] = {p, size};
    kept_total += size;
  }
  for (size_t i = 0; i < dropped; ++i) munmap(out[i].p, out[i].size);
}

void* large_allocate(size_t bytes) noexcept {
  const size_t size = mapped_bytes(bytes);
  if (void* p = take_kept(size)) return p;
  return map_fresh(size);
}

}  // namespace

[[gnu::hot]] void buffer_release(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (is_large(bytes)) keep(p, mapped_bytes(bytes));
  else std::free(p);
}

[[gnu::hot]] void* buffer_reallocate(void* p, size_t old_bytes, size_t new_bytes) noexcept {
  if (!p) return is_large(new_bytes) ? large_allocate(new_bytes) : std::malloc(new_bytes);
  const bool was_large = is_large(old_bytes), now_large = is_large(new_bytes);
  if (!was_large && !now_large) return std::realloc(p, new_bytes);
  if (was_large && now_large) {
    const size_t from = mapped_bytes(old_bytes), to = mapped_bytes(new_bytes);
    if (to < from) munmap(static_cast<char*>(p) + to, from - to);
    if (to <= from) return p;
    // The page tables move; nothing is copied.
    void* q = mremap(p, from, to, MREMAP_MAYMOVE);
    return q == MAP_FAILED ? nullptr : q;
  }
  void* q = now_large ? large_allocate(new_bytes) : std::malloc(new_bytes);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min(old_bytes, new_bytes));
  buffer_release(p, old_bytes);
  return q;
}

}  // namespace kavrel

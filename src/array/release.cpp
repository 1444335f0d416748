// Freeing the records of values. A record's members release what it holds,
// which may free what that holds in turn: a value nested a million deep would
// take a million native frames. Past a few levels a record whose count went
// waits on a list of the thread instead, and the outermost release frees the
// list's records one by one, so the depth of the frames stays bounded.

#include <cstdlib>

#include "array/array.hpp"
#include "array/function_value.hpp"

namespace kavrel {

namespace {

enum class RecordKind : uint8_t { Storage, Function, Operator };

struct Deferred {
  void* record;
  RecordKind kind;
};

// Plain data, so that the thread needs no destructor for it; the list's
// block stays for the thread's next deep release.
struct ReleaseList {
  Deferred* items = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  unsigned depth = 0;  // releases running on this thread's frames

  // False when no room can be had: the caller then frees the record at once.
  bool push(Deferred d) noexcept {
    if (size == capacity) {
      size_t grown = capacity ? capacity * 2 : 256;
      void* p = std::realloc(items, grown * sizeof(Deferred));
      if (!p) return false;
      items = static_cast<Deferred*>(p);
      capacity = grown;
    }
    items[size++] = d;
    return true;
  }
};

thread_local ReleaseList pending;

// Levels freed on the caller's frames before records wait on the list; each
// level is a few small frames.
constexpr unsigned DIRECT_LEVELS = 16;

void destroy(Deferred d) noexcept {
  switch (d.kind) {
    case RecordKind::Storage: storage_record_free(static_cast<Storage*>(d.record)); break;
    case RecordKind::Function: delete static_cast<FunctionValue*>(d.record); break;
    case RecordKind::Operator: delete static_cast<OperatorValue*>(d.record); break;
  }
}

// Mixed stores, function and operator values: the records that hold items.
void release(Deferred d) noexcept {
  ReleaseList& list = pending;
  if (list.depth >= DIRECT_LEVELS && list.push(d)) return;
  ++list.depth;
  destroy(d);
  if (list.depth == 1)
    while (list.size > 0) destroy(list.items[--list.size]);
  --list.depth;
}

}  // namespace

// Only items nest: an array holds its items in a mixed store, so counting
// the levels of those stores (and of function values) bounds the frames, and
// the common records (an array, a store of numbers) are freed at once,
// without a look at the thread's list.
void ref_destroy(Array* p) noexcept { array_record_free(p); }
void ref_destroy(Storage* p) noexcept {
  if (p->is_mixed()) release({p, RecordKind::Storage});
  else storage_record_free(p);
}
void ref_destroy(FunctionValue* p) noexcept { release({p, RecordKind::Function}); }
void ref_destroy(OperatorValue* p) noexcept { release({p, RecordKind::Operator}); }

}  // namespace kavrel

// Freeing the records of values. A record's members release what it holds,
// which may free what that holds in turn: a value nested a million deep would
// take a million native frames. Past a few levels a record whose count went
// waits on a list of the thread instead, and the outermost release frees the
// list's records one by one, so the depth of the frames stays bounded.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "array/array.hpp"
#include "array/function_value.hpp"
#include "array/release.hpp"
#include "base/platform.hpp"

namespace kavrel {

namespace {

enum class RecordKind : uint8_t { Storage, Function, Operator };

struct Deferred {
  void* record;
  RecordKind kind;
};

// A count held by many of the items a thread releases widely (the tag of
// every element, the city of every row), dropped once at the end for all of
// them: threads that each wrote its line would wait on one another.
template <class T>
struct HeldCount {
  T* record;
  uint32_t count;
};
constexpr uint32_t HELD_FROM = 64;  // a record counted this often is held by many

// A thread's counts of records held by many, at most half full and grown as
// they come: a column of a few thousand categories finds each in its own
// slot, where a table of fixed size left the rest to lines both threads
// write. The first slots are the table's own, so that a helper allocates
// nothing for the few that most lists hold.
template <class T, size_t FIRST_SLOTS>
struct HeldCounts {
  static constexpr size_t MOST_SLOTS = size_t(1) << 16;
  HeldCount<T> first[FIRST_SLOTS] = {};
  HeldCount<T>* slots = first;
  size_t size = FIRST_SLOTS;
  size_t used = 0;

  HeldCounts() = default;
  HeldCounts(const HeldCounts&) = delete;
  HeldCounts& operator=(const HeldCounts&) = delete;
  ~HeldCounts() {
    if (slots != first) std::free(slots);
  }
  static size_t home(const T* record, size_t size) noexcept {
    return size_t((uint64_t(uintptr_t(record) >> 4) * 0x9E3779B97F4A7C15u) >> 32) & (size - 1);
  }
  // False, as it was, when no larger table can be had.
  bool grow() noexcept {
    const size_t grown = size * 4;
    if (grown > MOST_SLOTS) return false;
    auto* fresh = static_cast<HeldCount<T>*>(std::calloc(grown, sizeof(HeldCount<T>)));
    if (!fresh) return false;
    for (size_t i = 0; i < size; ++i)
      if (slots[i].record) {
        size_t at = home(slots[i].record, grown);
        while (fresh[at].record) at = (at + 1) & (grown - 1);
        fresh[at] = slots[i];
      }
    if (slots != first) std::free(slots);
    slots = fresh;
    size = grown;
    return true;
  }
};
using HeldArrays = HeldCounts<Array, 64>;
using HeldInfos = HeldCounts<AxisInfo, 8>;

// Counts one more of a record, if it is held by many and the table has
// room for it: the slot that counts it, else null. A grown table moves its
// slots, so a slot kept is good until the next count.
template <class T, size_t N>
HeldCount<T>* count_held(HeldCounts<T, N>& table, T* record) noexcept {
  if (record->refs.load(std::memory_order_relaxed) < HELD_FROM) return nullptr;
  for (size_t at = table.home(record, table.size);; at = (at + 1) & (table.size - 1)) {
    HeldCount<T>& h = table.slots[at];
    if (h.record == record) {
      if (h.count == UINT32_MAX) return nullptr;
      ++h.count;
      return &h;
    }
    if (h.record == nullptr) {
      if (2 * (table.used + 1) > table.size) return table.grow() ? count_held(table, record) : nullptr;
      h = {record, 1};
      ++table.used;
      return &h;
    }
  }
}

template <class T, size_t N>
void drop_held(const HeldCounts<T, N>& table) noexcept {
  for (size_t i = 0; i < table.size; ++i)
    if (const HeldCount<T>& h = table.slots[i];
        h.record && h.record->refs.fetch_sub(h.count, std::memory_order_acq_rel) == h.count)
      ref_destroy(h.record);
}

// A growing list of records; plain data, as the thread's list below.
struct Records {
  Deferred* items = nullptr;
  size_t size = 0;
  size_t capacity = 0;

  // False when no room can be had.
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

// Plain data, so that the thread needs no destructor for it; the list's
// block stays for the thread's next deep release.
struct ReleaseList {
  Records waiting;  // without room, the caller frees the record at once
  unsigned depth = 0;  // releases running on this thread's frames
  // On a thread that helps release another's items: the function and
  // operator records whose counts went, left for that thread to free.
  bool helper = false;
  Records kept;
  HeldArrays* held = nullptr;  // while this thread releases widely
  HeldInfos* held_info = nullptr;  // with `held`
  HeldCount<Array>* last_held = nullptr;      // the slot of `held` counted last

  // Whether the item's count went into the table; it is then none. An
  // array this thread frees gives its shared keys' count to the table.
  bool hold(Item& it) noexcept {
    if (!it.is(Tag::Array)) return false;
    Array& a = it.as_array();
    // Runs of one record (a column of one text) skip the table.
    if (last_held && last_held->record == &a && last_held->count != UINT32_MAX) {
      ++last_held->count;
      new (&it) Item();
      return true;
    }
    if (HeldCount<Array>* h = count_held(*held, &a)) {
      last_held = h;
      new (&it) Item();  // its count is the table's now
      return true;
    }
    if (a.shape.axis_info && a.refs.load(std::memory_order_relaxed) == 1 &&
        count_held(*held_info, const_cast<AxisInfo*>(a.shape.axis_info.get())))
      new (&a.shape.axis_info) SharedAxisInfo();  // as above
    return false;
  }
};

thread_local ReleaseList pending;

// Levels freed on the caller's frames before records wait on the list; each
// level is a few small frames.
constexpr unsigned DIRECT_LEVELS = 16;

void destroy(Deferred d, ReleaseList& list) noexcept {
  if (list.held && d.kind == RecordKind::Storage) {
    // The store's count went: its items are this thread's to change.
    for (const Item& it : static_cast<Storage*>(d.record)->items_made()) list.hold(const_cast<Item&>(it));
  }
  switch (d.kind) {
    case RecordKind::Storage: storage_record_free(static_cast<Storage*>(d.record)); break;
    case RecordKind::Function: delete static_cast<FunctionValue*>(d.record); break;
    case RecordKind::Operator: delete static_cast<OperatorValue*>(d.record); break;
  }
}

// Mixed stores, function and operator values: the records that hold items.
void release(Deferred d) noexcept {
  ReleaseList& list = pending;
  // What a function holds (a module, a definition, a program) is the
  // session's; only the thread that asked for the release frees it.
  if (list.helper && d.kind != RecordKind::Storage && list.kept.push(d)) [[unlikely]]
    return;
  if (list.depth >= DIRECT_LEVELS && list.waiting.push(d)) return;
  ++list.depth;
  destroy(d, list);
  if (list.depth == 1)
    while (list.waiting.size > 0) destroy(list.waiting.items[--list.waiting.size], list);
  --list.depth;
}

constexpr size_t WIDE_RELEASE_THREADS = 6;
constexpr size_t WIDE_RELEASE_SLICE = size_t(1) << 12;
constexpr size_t WIDE_RELEASE_LOOKS = 64;

}  // namespace

void release_items_in_order(Item* items, size_t n) noexcept {
  constexpr size_t AHEAD = 16;
  for (size_t i = 0; i < n; ++i) {
    if (i + AHEAD < n && items[i + AHEAD].is(Tag::Array)) __builtin_prefetch(&items[i + AHEAD].as_array(), 1);
    items[i] = Item();
  }
}

bool release_items_widely(Item* items, size_t n) noexcept {
  if (n < WIDE_RELEASE_ITEMS) return false;
  // Numbers and characters release nothing: a list mostly of them is no
  // work for helpers.
  // Nor is a list whose arrays mostly go to the allocator one by one (made
  // apart, not in a reader's runs): threads that free into one heap wait on
  // its lock, and one thread alone walks memory the order it was made in.
  size_t arrays = 0, own_frees = 0;
  for (size_t k = 0; k < WIDE_RELEASE_LOOKS; ++k) {
    const Item& it = items[k * (n / WIDE_RELEASE_LOOKS)];
    if (!it.is(Tag::Array)) continue;
    ++arrays;
    const Array& a = it.as_array();
    // A count below the table's is likely this list's alone: a text that two
    // rows share is freed here too.
    own_frees += a.refs.load(std::memory_order_relaxed) < HELD_FROM && !(a.in_block && a.block_run_at != 0);
  }
  if (4 * arrays < WIDE_RELEASE_LOOKS || 2 * own_frees > arrays) return false;
  ReleaseList& mine = pending;
  if (mine.held) return false;
  const size_t threads = std::min<size_t>(WIDE_RELEASE_THREADS, usable_cores());
  if (threads < 2) return false;
  std::atomic<size_t> next{0};
  auto work = [&](ReleaseList& list) {
    for (size_t at; (at = next.fetch_add(WIDE_RELEASE_SLICE, std::memory_order_relaxed)) < n;)
      for (size_t i = at, end = std::min(n, at + WIDE_RELEASE_SLICE); i < end; ++i) {
        if (i + 8 < end && items[i + 8].is(Tag::Array)) {
          // The array's counts, and its store's, which mostly follow it in its block.
          const char* a = reinterpret_cast<const char*>(&items[i + 8].as_array());
          __builtin_prefetch(a, 1);
          __builtin_prefetch(a + Array::STORE_IN_BLOCK_AT, 1);
        }
        if (!list.hold(items[i])) items[i] = Item();
      }
  };
  // What each helper leaves: its held counts, and the records it may not free.
  struct Left {
    HeldArrays held;
    HeldInfos held_info;
    Records records;
  };
  std::unique_ptr<Left[]> left;
  size_t lefts = 0;
  std::vector<std::thread> helpers;
  try {
    left.reset(new Left[threads - 1]);
    lefts = threads - 1;
    helpers.reserve(threads - 1);
    for (size_t h = 0; h + 1 < threads; ++h)
      helpers.emplace_back([&work, out = &left[h]] {
        ReleaseList& list = pending;
        list.helper = true;
        list.held = &out->held;
        list.held_info = &out->held_info;
        work(list);
        out->records = list.kept;
        std::free(list.waiting.items);
        list = ReleaseList();
      });
  } catch (...) {
    // Fewer helpers, or none: this thread takes what they leave.
  }
  HeldArrays held;
  HeldInfos held_info;
  mine.held = &held;
  mine.held_info = &held_info;
  work(mine);
  for (std::thread& t : helpers) t.join();
  mine.held = nullptr;
  mine.held_info = nullptr;
  mine.last_held = nullptr;
  drop_held(held);
  drop_held(held_info);
  for (size_t h = 0; h < lefts; ++h) {
    Left& l = left[h];
    drop_held(l.held);
    drop_held(l.held_info);
    for (size_t i = 0; i < l.records.size; ++i) release(l.records.items[i]);
    std::free(l.records.items);
  }
  return true;
}

// Only items nest: an array holds its items in a mixed store, so counting
// the levels of those stores (and of function values) bounds the frames, and
// the common records (an array, a store of numbers) are freed at once,
// without a look at the thread's list.
[[gnu::hot]] void ref_destroy(Array* p) noexcept { array_record_free(p); }
void ref_destroy(Storage* p) noexcept {
  if (p->is_mixed()) release({p, RecordKind::Storage});
  else storage_record_free(p);
}
void ref_destroy(FunctionValue* p) noexcept { release({p, RecordKind::Function}); }
void ref_destroy(OperatorValue* p) noexcept { release({p, RecordKind::Operator}); }

}  // namespace kavrel

// The habits every module shares: internal faults, intrusive shared records,
// raw typed buffers, once-computed cells and the error-propagation macro.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <initializer_list>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kavrel {

// A broken invariant of the interpreter itself, never a language error. It
// ends the run that met it: the command line, the REPL, the worker and the
// kernel make it that input's error and serve the next; the Python boundary
// raises it as an exception.
class InternalFault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void internal_fault(const char* what);
// A refused allocation: std::bad_alloc, which the front ends answer as
// exhausted memory.
[[noreturn]] void out_of_memory();
// Buf's memory. A block of LARGE_ALLOCATION bytes or more is a mapping of
// its own, aligned to 2 MiB and advised to huge pages; a few freed ones are
// kept for the next request of about their size, because the faults and
// page clearing of a fresh mapping cost a streaming kernel as much as its
// work. Smaller blocks are malloc's. The byte count of every call is the
// block's whole size (0 for none); a refusal is null.
inline constexpr size_t LARGE_ALLOCATION = size_t(4) << 20;
void* buffer_reallocate(void* p, size_t old_bytes, size_t new_bytes) noexcept;
void buffer_release(void* p, size_t bytes) noexcept;

#define KV_CHECK(cond, what)                     \
  do {                                           \
    if (__builtin_expect(!(cond), 0)) ::kavrel::internal_fault(what); \
  } while (0)

// Propagates the error of a std::expected to the caller (GNU statement expression).
#define TRY(...)                                                   \
  ({                                                               \
    auto&& kv_try_r_ = (__VA_ARGS__);                              \
    if (!kv_try_r_) return ::std::unexpected(std::move(kv_try_r_).error()); \
    std::move(kv_try_r_).value();                                  \
  })

// ---------------------------------------------------------------------------
// Shared records: an intrusive atomic count; a record is born with one count.

struct RefCounted {
  mutable std::atomic<uint32_t> refs{1};
  // Set by the maker of a record placed in a block it shares with another;
  // the record's destroyer then frees the block, not the record. A copy or a
  // moved-to record is one of its own.
  bool in_block = false;
  RefCounted() = default;
  RefCounted(const RefCounted&) : refs(1) {}
  RefCounted& operator=(const RefCounted&) { return *this; }
};

struct Array;
class Storage;
struct SharedText;
struct AxisKeys;
struct SourceText;
struct FunctionValue;
struct OperatorValue;

// Frees a record whose last count went; each shared type supplies one.
void ref_destroy(Array* p) noexcept;
void ref_destroy(Storage* p) noexcept;
void ref_destroy(SharedText* p) noexcept;
void ref_destroy(AxisKeys* p) noexcept;
void ref_destroy(SourceText* p) noexcept;
void ref_destroy(FunctionValue* p) noexcept;
void ref_destroy(OperatorValue* p) noexcept;

template <class T>
inline void ref_acquire(const T* p) noexcept {
  p->refs.fetch_add(1, std::memory_order_relaxed);
}

// The last count goes without a locked step: while it is the only one, no
// other thread holds one to copy.
template <class T>
inline void ref_drop(T* p) noexcept {
  if (p->refs.load(std::memory_order_acquire) == 1 || p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
    ref_destroy(p);
}

template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  // Takes over the count the caller holds.
  static Ref adopt(T* p) noexcept {
    Ref r;
    r.p_ = p;
    return r;
  }
  // Adds a count of its own.
  static Ref share(T* p) noexcept {
    if (p) ref_acquire(p);
    return adopt(p);
  }
  Ref(const Ref& o) noexcept : p_(o.p_) {
    if (p_) ref_acquire(p_);
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(const Ref& o) noexcept {
    Ref(o).swap(*this);
    return *this;
  }
  Ref& operator=(Ref&& o) noexcept {
    Ref(std::move(o)).swap(*this);
    return *this;
  }
  ~Ref() {
    if (p_) ref_drop(p_);
  }
  void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
  T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // Gives up the count without dropping it.
  T* release() noexcept { return std::exchange(p_, nullptr); }
  // Held once and by nobody else: the only state in which it may change.
  bool unique() const noexcept { return p_ && p_->refs.load(std::memory_order_acquire) == 1; }
  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

template <class T, class... A>
Ref<T> make_ref(A&&... args) {
  return Ref<T>::adopt(new T(std::forward<A>(args)...));
}

// An immutable shared UTF-8 text (names, keys, custom error kinds).
struct SharedText : RefCounted {
  std::string text;
  explicit SharedText(std::string t) : text(std::move(t)) {}
};
using Text = Ref<SharedText>;

inline Text make_text(std::string_view s) { return make_ref<SharedText>(std::string(s)); }
inline bool texts_equal(const Text& a, const Text& b) {
  if (!a || !b) return !a && !b;
  return a == b || a->text == b->text;
}

// ---------------------------------------------------------------------------
// A raw owning buffer of trivially copyable elements that grows without zero fill.
// A borrowing buffer (capacity 0, elements present) reads memory another owner
// keeps, a store's elements in its array's block: it never frees them, and
// copies them to memory of its own before anything grows them.

template <class T>
class Buf {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  Buf() noexcept = default;
  explicit Buf(size_t capacity) { reserve(capacity); }
  Buf(std::initializer_list<T> xs) {
    reserve(xs.size());
    for (const T& x : xs) p_[n_++] = x;
  }
  Buf(const Buf& o) {
    reserve(o.n_);
    append(o.begin(), o.end());
  }
  Buf(Buf&& o) noexcept
      : p_(std::exchange(o.p_, nullptr)), n_(std::exchange(o.n_, 0)), cap_(std::exchange(o.cap_, 0)) {}
  Buf& operator=(Buf o) noexcept {
    swap(o);
    return *this;
  }
  ~Buf() {
    if (cap_) buffer_release(p_, cap_ * sizeof(T));
  }
  static Buf borrowing(T* p, size_t n) noexcept {
    Buf b;
    b.p_ = n ? p : nullptr;
    b.n_ = n;
    return b;
  }
  bool is_borrowed() const noexcept { return cap_ == 0 && p_; }
  void swap(Buf& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    std::swap(cap_, o.cap_);
  }

  size_t size() const noexcept { return n_; }
  // A borrowing buffer has no room beyond its elements.
  size_t capacity() const noexcept { return cap_ ? cap_ : n_; }
  bool empty() const noexcept { return n_ == 0; }
  T* data() noexcept { return p_; }
  const T* data() const noexcept { return p_; }
  T* begin() noexcept { return p_; }
  T* end() noexcept { return p_ + n_; }
  const T* begin() const noexcept { return p_; }
  const T* end() const noexcept { return p_ + n_; }
  T& operator[](size_t i) noexcept { return p_[i]; }
  const T& operator[](size_t i) const noexcept { return p_[i]; }
  std::span<T> span() noexcept { return {p_, n_}; }
  std::span<const T> span() const noexcept { return {p_, n_}; }

  void reserve(size_t capacity) {
    if (capacity <= cap_) return;
    if (is_borrowed()) [[unlikely]] return own(std::max(capacity, n_));
    void* q = buffer_reallocate(p_, cap_ * sizeof(T), capacity * sizeof(T));
    if (!q) out_of_memory();
    p_ = static_cast<T*>(q);
    cap_ = capacity;
  }
  // As reserve, for room that is only a guess: a block that cannot be had
  // leaves the buffer as it was.
  bool try_reserve(size_t capacity) noexcept {
    if (capacity <= cap_ || is_borrowed()) return capacity <= cap_;
    void* q = buffer_reallocate(p_, cap_ * sizeof(T), capacity * sizeof(T));
    if (!q) return false;
    p_ = static_cast<T*>(q);
    cap_ = capacity;
    return true;
  }
  // Room for k more elements, growing geometrically; a large block to whole
  // 2 MiB pages, since its part of a huge page past the end would be
  // faulted in 4 KiB at a time, there and after every later growth. Inline
  // in every writer's loop, as grow and push_back are: the growth is a call
  // of its own.
  [[gnu::always_inline]] void reserve_more(size_t k) {
    if (n_ + k > cap_) [[unlikely]] grow_room(k);
  }
  [[gnu::always_inline]] void push_back(T x) {
    if (n_ >= cap_) [[unlikely]] grow_for_one();
    p_[n_++] = x;
  }
  void append(const T* first, const T* last) {
    size_t k = size_t(last - first);
    if (k == 0) return;
    reserve_more(k);
    std::memcpy(p_ + n_, first, k * sizeof(T));
    n_ += k;
  }
  // Extends the length by k uninitialised elements and returns the first of them.
  [[gnu::always_inline]] T* grow(size_t k) {
    reserve_more(k);
    T* at = p_ + n_;
    n_ += k;
    return at;
  }
  void fill_n(size_t k, T x) {
    T* at = grow(k);
    for (size_t i = 0; i < k; i++) at[i] = x;
  }
  void truncate(size_t n) noexcept {
    if (n < n_) n_ = n;
  }
  void clear() noexcept { n_ = 0; }
  // Capacity equal to the length.
  void shrink_to_fit() {
    if (cap_ == n_ || is_borrowed()) return;
    if (n_ == 0) {
      buffer_release(p_, cap_ * sizeof(T));
      p_ = nullptr;
      cap_ = 0;
      return;
    }
    void* q = buffer_reallocate(p_, cap_ * sizeof(T), n_ * sizeof(T));
    if (!q) out_of_memory();
    p_ = static_cast<T*>(q);
    cap_ = n_;
  }
  // The same allocation as elements of U (whose size divides T's), length
  // and capacity scaled; nothing is copied and this is left empty.
  template <class U>
  Buf<U> reinterpret() && noexcept {
    static_assert(sizeof(T) % sizeof(U) == 0 && alignof(U) <= alignof(T));
    constexpr size_t k = sizeof(T) / sizeof(U);
    Buf<U> out;
    out.p_ = reinterpret_cast<U*>(std::exchange(p_, nullptr));
    out.n_ = std::exchange(n_, 0) * k;
    out.cap_ = std::exchange(cap_, 0) * k;
    return out;
  }

 private:
  [[gnu::noinline]] void grow_for_one() { grow_room(1); }
  [[gnu::noinline]] void grow_room(size_t k) {
    size_t c = std::max(n_ + k, cap_ + cap_ / 2 + 8);
    constexpr size_t HUGE_PAGE = size_t(2) << 20;
    if (c >= LARGE_ALLOCATION / sizeof(T) && c < (SIZE_MAX - HUGE_PAGE) / sizeof(T))
      c = (c * sizeof(T) + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE / sizeof(T);
    reserve(c);
  }
  [[gnu::noinline]] void own(size_t capacity) {
    void* q = buffer_reallocate(nullptr, 0, capacity * sizeof(T));
    if (!q) out_of_memory();
    if (n_) std::memcpy(q, p_, n_ * sizeof(T));
    p_ = static_cast<T*>(q);
    cap_ = capacity;
  }

  template <class>
  friend class Buf;
  T* p_ = nullptr;
  size_t n_ = 0;
  size_t cap_ = 0;
};

// ---------------------------------------------------------------------------
// A value computed at most once behind shared references; resettable and
// copyable, so std::once_flag does not fit.

template <class T>
class OnceCell {
 public:
  OnceCell() = default;
  OnceCell(const OnceCell& o) {
    if (o.ready()) {
      value_.emplace(*o.value_);
      state_.store(true, std::memory_order_relaxed);
    }
  }
  OnceCell& operator=(const OnceCell&) = delete;

  bool ready() const noexcept { return state_.load(std::memory_order_acquire); }
  const T* get() const noexcept { return ready() ? &*value_ : nullptr; }

  template <class F>
  const T& get_or_init(F&& compute) {
    if (ready()) return *value_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!state_.load(std::memory_order_relaxed)) {
      value_.emplace(compute());
      state_.store(true, std::memory_order_release);
    }
    return *value_;
  }
  // Only while the holder is uniquely held.
  void set(T v) {
    value_.emplace(std::move(v));
    state_.store(true, std::memory_order_release);
  }
  void reset() {
    state_.store(false, std::memory_order_relaxed);
    value_.reset();
  }

 private:
  std::atomic<bool> state_{false};
  std::mutex mutex_;
  std::optional<T> value_;
};

}  // namespace kavrel

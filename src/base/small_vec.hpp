// A vector of trivially copyable elements whose first N live in the object
// itself, with the part of std::vector's interface the interpreter uses: the
// dimensions of almost every array then cost no allocation of their own.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <type_traits>

#include "base/core.hpp"

namespace kavrel {

// The inline room and the heap pointer share one union, and the capacity tells which of them is
// live. Growth past N moves the elements to a heap block, where they stay even if the vector
// shrinks again. Whatever grows the vector may move the elements, so pointers, iterators and
// references into it do not outlive a growth.
template <class T, size_t N>
class SmallVec {
  // Elements are moved with memcpy, memmove and realloc, which only trivially copyable types
  // allow. Size and capacity are 32-bit, and N below their maximum leaves room for a heap capacity
  // greater than N.
  static_assert(std::is_trivially_copyable_v<T> && N > 0 && N < UINT32_MAX);

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;
  using reverse_iterator = std::reverse_iterator<T*>;
  using const_reverse_iterator = std::reverse_iterator<const T*>;

  SmallVec() noexcept {}
  explicit SmallVec(size_t n) { resize(n); }
  SmallVec(size_t n, const T& v) { assign(n, v); }
  SmallVec(std::initializer_list<T> xs) {
    // A few dimensions, nearly every shape made: straight into the inline room.
    if (xs.size() <= N) {
      std::copy(xs.begin(), xs.end(), inline_);
      n_ = uint32_t(xs.size());
    } else {
      assign(xs.begin(), xs.end());
    }
  }
  template <std::input_iterator It>
  SmallVec(It first, It last) {
    assign(first, last);
  }
  // A source on the heap that has shrunk to N elements or fewer is copied into the inline room,
  // without an allocation.
  SmallVec(const SmallVec& o) {
    if (o.is_inline()) copy_inline(o);
    else assign(o.begin(), o.end());
  }
  SmallVec(SmallVec&& o) noexcept { take(o); }
  SmallVec& operator=(const SmallVec& o) {
    if (this == &o) return *this;
    // When either side is on the heap, assign copies element by element and reuses the block this
    // vector has, if it is large enough.
    if (o.is_inline() && is_inline()) copy_inline(o);
    else assign(o.begin(), o.end());
    return *this;
  }
  SmallVec& operator=(SmallVec&& o) noexcept {
    if (this != &o) {
      // Must come before take, which overwrites heap_ and would lose the block.
      free_heap();
      take(o);
    }
    return *this;
  }
  SmallVec& operator=(std::initializer_list<T> xs) {
    assign(xs.begin(), xs.end());
    return *this;
  }
  ~SmallVec() { free_heap(); }

  size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  size_t capacity() const noexcept { return cap_; }
  static constexpr size_t max_size() noexcept { return UINT32_MAX; }
  // Whether the elements are the object's own (no allocation).
  bool is_inline() const noexcept { return cap_ == N; }
  T* data() noexcept { return is_inline() ? inline_ : heap_; }
  const T* data() const noexcept { return is_inline() ? inline_ : heap_; }

  T* begin() noexcept { return data(); }
  T* end() noexcept { return data() + n_; }
  const T* begin() const noexcept { return data(); }
  const T* end() const noexcept { return data() + n_; }
  const T* cbegin() const noexcept { return begin(); }
  const T* cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }

  T& operator[](size_t i) noexcept { return data()[i]; }
  const T& operator[](size_t i) const noexcept { return data()[i]; }
  T& at(size_t i) {
    if (i >= n_) throw std::out_of_range("SmallVec::at");
    return data()[i];
  }
  // The cast only shares the range check; nothing is written through it.
  const T& at(size_t i) const { return const_cast<SmallVec*>(this)->at(i); }
  T& front() noexcept { return data()[0]; }
  const T& front() const noexcept { return data()[0]; }
  T& back() noexcept { return data()[n_ - 1]; }
  const T& back() const noexcept { return data()[n_ - 1]; }

  // Allocates exactly what is asked, without the doubling of push_back, so reserving one more
  // element each time reallocates each time.
  void reserve(size_t want) {
    if (want > cap_) regrow(want);
  }
  void shrink_to_fit() noexcept {}
  // Keeps the capacity, and with it a heap block, for the elements to come.
  void clear() noexcept { n_ = 0; }

  void push_back(const T& x) {
    const T v = x;  // x may be one of the elements, which growing moves
    if (n_ == cap_) grow_for(1);
    data()[n_++] = v;
  }
  template <class... A>
  T& emplace_back(A&&... args) {
    // Built before any growth, since the arguments may refer to elements that growing moves.
    const T v(std::forward<A>(args)...);
    if (n_ == cap_) grow_for(1);
    T& at = data()[n_++];
    at = v;
    return at;
  }
  // The vector must not be empty: the count is unsigned and would wrap round.
  void pop_back() noexcept { --n_; }
  void resize(size_t n) { resize(n, T()); }
  void resize(size_t n, const T& v) {
    if (n > n_) {
      // Copied first because v may be an element of this vector, which reserve can move. Shrinking
      // touches no element and only lowers the count.
      const T x = v;
      reserve(n);
      std::fill(data() + n_, data() + n, x);
    }
    n_ = uint32_t(n);
  }

  void assign(size_t n, const T& v) {
    const T x = v;
    // With the count at zero, growing out of the inline room copies none of the old elements,
    // which are about to be overwritten.
    n_ = 0;
    reserve(n);
    std::fill(data(), data() + n, x);
    n_ = uint32_t(n);
  }
  template <std::input_iterator It>
  void assign(It first, It last) {
    clear();
    insert(end(), first, last);
  }
  void assign(std::initializer_list<T> xs) { assign(xs.begin(), xs.end()); }

  T* insert(const T* pos, const T& v) { return insert(pos, size_t(1), v); }
  T* insert(const T* pos, size_t k, const T& v) {
    const T x = v;
    // The position is passed as an index because open_gap may move the elements to another block,
    // leaving pos dangling.
    T* at = open_gap(size_t(pos - data()), k);
    std::fill(at, at + k, x);
    return at;
  }
  template <std::input_iterator It>
  T* insert(const T* pos, It first, It last) {
    const size_t i = size_t(pos - data());
    if constexpr (std::forward_iterator<It>) {
      const size_t k = size_t(std::distance(first, last));
      if constexpr (std::is_pointer_v<It> && std::is_same_v<std::remove_cv_t<std::remove_pointer_t<It>>, T>) {
        const T* f = first;
        if (f >= data() && f < data() + n_) {
          // The source is a run of these elements: copy it before the gap moves them.
          SmallVec copy(first, last);
          // The copy lies outside this vector, so the inner call passes the test above and goes on
          // to open the gap. Nothing has grown yet, so pos still holds.
          return insert(pos, copy.begin(), copy.end());
        }
      }
      T* at = open_gap(i, k);
      std::copy(first, last, at);
      return at;
    } else {
      // A single-pass source cannot be measured beforehand, so no gap can be opened for it. The
      // elements from i on are set aside, the new ones pushed one by one, and the tail appended
      // after them.
      SmallVec tail(data() + i, end());
      n_ = uint32_t(i);
      for (; first != last; ++first) push_back(*first);
      const size_t at = n_;
      insert(end(), tail.begin(), tail.end());
      return data() + at;
    }
  }
  T* insert(const T* pos, std::initializer_list<T> xs) { return insert(pos, xs.begin(), xs.end()); }

  T* erase(const T* pos) noexcept { return erase(pos, pos + 1); }
  T* erase(const T* first, const T* last) noexcept {
    T* p = data();
    const size_t i = size_t(first - p), j = size_t(last - p);
    // The ranges may overlap, hence memmove. Erasing 1 to 3 of five elements moves the last two
    // from index 3 to index 1 and leaves a count of 3.
    if (i != j) std::memmove(p + i, p + j, (n_ - j) * sizeof(T));
    n_ -= uint32_t(j - i);
    return p + i;
  }

  // Three moves and no allocation: heap blocks change hands by pointer, inline elements are
  // copied.
  void swap(SmallVec& o) noexcept {
    SmallVec t(std::move(o));
    o = std::move(*this);
    *this = std::move(t);
  }

  friend bool operator==(const SmallVec& a, const SmallVec& b) noexcept {
    return a.n_ == b.n_ && std::equal(a.begin(), a.end(), b.begin());
  }
  // Compares element by element, and a prefix sorts before the longer vector: {1, 9} is less than
  // {2}, and {1} less than {1, 9}.
  friend auto operator<=>(const SmallVec& a, const SmallVec& b) noexcept {
    return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // The whole inline area, a copy of fixed size that needs no call; this
  // must be inline too.
  void copy_inline(const SmallVec& o) noexcept {
    // On a vector with a heap block this would overwrite heap_, which shares these bytes.
    std::memcpy(inline_, o.inline_, sizeof(inline_));
    n_ = o.n_;
  }
  // Takes o's elements, leaving o empty and inline.
  void take(SmallVec& o) noexcept {
    // This object must own no heap block here, being either new or just freed.
    n_ = o.n_;
    cap_ = o.cap_;
    if (o.is_inline()) std::memcpy(inline_, o.inline_, sizeof(inline_));
    else heap_ = o.heap_;
    o.n_ = 0;
    // Marks o as inline, so that its destructor does not free the block now held here.
    o.cap_ = N;
  }
  void free_heap() noexcept {
    if (!is_inline()) std::free(heap_);
    // Back to the inline state, but n_ keeps its old value: the caller must set it or be ending
    // the object's life.
    cap_ = N;
  }
  void grow_for(size_t k) {
    const size_t need = size_t(n_) + k;
    if (need > max_size()) out_of_memory();
    // Doubling keeps repeated pushes cheap: with capacity 4, one more element gives 8, while a
    // need of 20 gives 20. The cast to size_t keeps the doubling from overflowing 32 bits.
    regrow(std::min(std::max(need, size_t(cap_) * 2), max_size()));
  }
  // Callers ask for more than the present capacity, so a heap capacity is greater than N and
  // is_inline can tell the two states apart.
  void regrow(size_t want) {
    if (want > max_size()) out_of_memory();
    T* q;
    if (is_inline()) {
      q = static_cast<T*>(std::malloc(want * sizeof(T)));
      if (!q) out_of_memory();
      // The elements must be copied out before heap_ is set below, since the pointer overwrites
      // the start of inline_.
      std::memcpy(q, inline_, n_ * sizeof(T));
    } else {
      q = static_cast<T*>(std::realloc(heap_, want * sizeof(T)));
      if (!q) out_of_memory();
    }
    heap_ = q;
    cap_ = uint32_t(want);
  }
  // Makes room for k elements at i and returns where they go.
  T* open_gap(size_t i, size_t k) {
    if (n_ + k > cap_) grow_for(k);
    // Fetched after the growth, which may have changed the block.
    T* p = data();
    // With three elements, i = 1 and k = 2, the last two move from index 1 to index 3. At the end
    // of the vector no bytes move. The gap holds stale values until the caller fills it.
    std::memmove(p + i + k, p + i, (n_ - i) * sizeof(T));
    n_ += uint32_t(k);
    return p + i;
  }

  uint32_t n_ = 0;
  uint32_t cap_ = N;  // N exactly while the elements are inline
  union {
    T inline_[N]{};  // zeroed: the whole area is copied, not only the first n_
    T* heap_;
  };
};

}  // namespace kavrel

/*
 * Folds an item into the hasher's state as a run of 64-bit words, recursing through arrays; one
 * nested item with no exact form makes the whole call false.
 */
#include "search/exact_hash.hpp"

#include <cstring>

#include "array/array.hpp"
#include "array/elements.hpp"
#include "number/rational.hpp"

namespace kavrel {

namespace {

// Marks keep kinds apart that share bit patterns.
enum : uint64_t { MARK_INTEGER = 1, MARK_RATIONAL = 2, MARK_CHAR = 3, MARK_ARRAY = 4 };

// Feeds the sign as 0, 1 or 2, then the limb count, then the limbs: −3 gives 0, 1, 3. The count
// marks where a numerator ends and its denominator begins.
void feed_mpz(ExactHasher& h, mpz_srcptr z) {
  h.feed(uint64_t(mpz_sgn(z) + 1));
  const size_t limbs = mpz_size(z);
  h.feed(limbs);
  for (size_t i = 0; i < limbs; ++i) h.feed(uint64_t(mpz_getlimbn(z, i)));
}

}  // namespace

void ExactHasher::feed(uint64_t word) noexcept {
  // One round of a 64-bit mix per word.
  uint64_t x = state ^ (word + 0x9E3779B97F4A7C15ull + (state << 6) + (state >> 2));
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  state = x;
}

// On false the hasher may already hold part of the item, so its state must not serve as a hash.
bool hash_item_exact(const Item& it, ExactHasher& h) {
  switch (it.tag()) {
    // Shares the integers' mark, so true hashes as 1 does.
    case Tag::Boolean:
      h.feed(MARK_INTEGER);
      h.feed(it.as_bool() ? 1 : 0);
      return true;
    case Tag::Integer:
      h.feed(MARK_INTEGER);
      h.feed(uint64_t(it.as_int()));
      return true;
    case Tag::Rational:
      h.feed(MARK_RATIONAL);
      feed_mpz(h, it.as_rational().num());
      feed_mpz(h, it.as_rational().den());
      return true;
    case Tag::Char:
      h.feed(MARK_CHAR);
      h.feed(uint64_t(it.as_char()));
      return true;
    case Tag::Array: {
      const Array& a = it.as_array();
      if (a.axis_info() && !a.axis_info()->is_empty()) return false;
      h.feed(MARK_ARRAY);
      // Shape goes before the items, so 2 by 3 and 3 by 2 arrays of the same items feed different
      // words.
      h.feed(a.rank());
      for (uint64_t d : a.dims()) h.feed(d);
      const size_t n = a.count();
      for (size_t i = 0; i < n; ++i)
        if (!hash_item_exact(item_at(a.store(), i), h)) return false;
      return true;
    }
    default: return false;
  }
}

}  // namespace kavrel

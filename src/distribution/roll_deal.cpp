#include "distribution/roll_deal.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include "array/array.hpp"
#include "array/cells.hpp"
#include "call/context.hpp"
#include "number/convert.hpp"
#include "pervasive/over_spare.hpp"
#include "simd/simd.hpp"

namespace kavrel {

namespace {

constexpr const char* ROLL_COUNT = "roll needs a nonnegative integer";
// Draws of a typed roll between two looks for an interrupt.
constexpr size_t ROLL_POLL = 256;
// Uniform floats a piece, each piece's words made floats while the cache
// holds them, with a look for an interrupt before it.
constexpr size_t UNIFORM_POLL = size_t(1) << 12;

// Draws are unsigned words, held in signed words bit for bit so that a
// narrow result takes the buffer over; exact ones become integers (big from
// 2^63), inexact ones floats.
KindResult<Item> draws_to_array(Dims dims, Buf<int64_t> draws, bool exact) {
  if (!exact) {
    Buf<double> f(draws.size());
    for (int64_t d : draws) f.push_back(double(uint64_t(d)));
    return array_try_new(std::move(dims), Storage::floats(std::move(f)));
  }
  bool wide = false;
  for (int64_t d : draws) wide |= d < 0;
  if (!wide) return array_from_i64s(std::move(dims), std::move(draws));
  std::vector<Item> items;
  items.reserve(draws.size());
  for (int64_t d : draws) items.push_back(item_from_u64(uint64_t(d)));
  return array_from_items(std::move(dims), std::move(items));
}

// Whether every float is a whole number in [0, 2^64) exactly, with the
// least and the greatest of them: one pass without a branch. A float off a
// whole number by no more than the tolerance, NaN and ±∞ are left to
// element_count.
KV_LOOP inline bool plain_float_counts(const double* x, size_t n, double& least, double& greatest) {
  // The least and greatest as their bits: those of floats from +0 up (¯0
  // made +0 by the sum) run in their order, in a loop that vectorises.
  uint64_t lo = UINT64_MAX, hi = 0;
  unsigned plain = 1;
  for (size_t i = 0; i < n; ++i) {
    const double e = x[i];
    // Below 2^52 a sum with 2^52 rounds to a whole number: e is one when it
    // comes back unchanged.
    plain &= unsigned(e >= 0) & unsigned(e < 0x1p64) & (unsigned(e >= 0x1p52) | unsigned((e + 0x1p52) - 0x1p52 == e));
    const uint64_t b = std::bit_cast<uint64_t>(e + 0.0);
    lo = b < lo ? b : lo;
    hi = b > hi ? b : hi;
  }
  least = std::bit_cast<double>(lo), greatest = std::bit_cast<double>(hi);
  return plain != 0;
}

// A typed store's element as a count, or the kind of its refusal.
template <class T>
KindResult<uint64_t> element_count(T e, bool sentinels) {
  if constexpr (std::is_same_v<T, double>) {
    const std::optional<double> r = float_whole_value(e);
    if (!r || *r < 0) return kind_error(ErrorCode::Domain);
    if (*r >= 0x1p64) return kind_error(ErrorCode::Limit);
    return uint64_t(*r);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_same_v<T, int64_t>)
      if (sentinels && is_sentinel_value(e)) return kind_error(ErrorCode::Domain);
    if (e < 0) return kind_error(ErrorCode::Domain);
    return uint64_t(e);
  } else {
    return kind_error(ErrorCode::Domain);  // complex numbers
  }
}

// n words of 64 bits as n calls of next_u64 give them, written as their
// halves low first.
template <class S>
void next_words64(S& s, uint32_t* out, size_t n) {
  if constexpr (requires { s.words64(out, n); }) {
    s.words64(out, n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      const uint64_t w = s.next_u64();
      out[2 * i] = uint32_t(w), out[2 * i + 1] = uint32_t(w >> 32);
    }
  }
}

template <class S>
struct Roller {
  S& s;
  const CallContext& ctx;

  Result<void> poll() { return call_poll(ctx); }

  Result<Item> item(const Item& it, bool prototype) {
    if (it.is(Tag::Array)) return array(it, prototype);
    if (prototype) return it.is_exact() ? Item::integer(0) : Item::real(0.0);
    if (!it.is_number()) return call_error(ctx, ErrorCode::Domain, "expected numeric elements");
    KindResult<uint64_t> n = item_to_count(it);
    if (!n) return call_error(ctx, n.error(), ROLL_COUNT);
    TRY(poll());
    if (*n == 0) return Item::real(open01(s));
    const uint64_t d = bounded_u64(s, 0, *n);
    return it.is_exact() ? item_from_u64(d) : Item::real(double(d));
  }

  Result<Item> shaped(KindResult<Item> made, const Array& a) {
    if (made) made = value_with_shape(std::move(*made), array_shape_clone(a.shape));
    return call_result(std::move(made), ctx, "invalid roll result");
  }

  Result<Item> array(const Item& v, bool prototype) {
    if (!v.is(Tag::Array)) return item(v, prototype);
    const Array& a = v.as_array();
    const Storage& store = a.store();
    if (a.count() == 0) {
      const Item fill = TRY(item(fill_item(v), true));
      return shaped(array_empty(a.dims(), fill, false), a);
    }
    if (store.is_mixed()) {
      std::vector<Item> out;
      out.reserve(a.count());
      for (const Item& e : store.items()) out.push_back(TRY(item(e, prototype)));
      return shaped(array_from_items(a.dims(), std::move(out)), a);
    }
    // A typed store: its kind decides exactness, a Boolean store drawing floats.
    const bool exact = store.variant() == StoreVariant::Integer;
    if (store.variant() == StoreVariant::Character) return call_error(ctx, ErrorCode::Domain, ROLL_COUNT);
    return with_kind(store.kind(), [&](auto k) -> Result<Item> {
      constexpr StorageKind K = decltype(k)::value;
      if constexpr (K == StorageKind::Mixed) internal_fault("a mixed store rolled as a typed one");
      else return typed(a, store.elems<KindT<K>>(), store.sentinels(), exact, prototype, ctx.spare_right == &v);
    });
  }

  // Every element is a count first, or the roll is refused before any draw.
  template <class T>
  Result<Item> typed(const Array& a, Storage::View<T> elems, bool sentinels, bool exact, bool prototype, bool spare) {
    const size_t n = elems.size();
    uint64_t smallest = UINT64_MAX, largest = 0;
    // Floats all whole exactly are counts as they stand, read again by a
    // conversion alone; any other is rounded by the tolerant rule each time.
    bool rounded = true;
    if constexpr (std::is_integral_v<T>) {
      // One pass without a branch: every refusal of an integer is DOMAIN.
      T lo = elems[0], hi = elems[0];
      for (const T e : elems) lo = std::min(lo, e), hi = std::max(hi, e);
      if (!element_count(lo, sentinels) || !element_count(hi, sentinels))
        return call_error(ctx, ErrorCode::Domain, ROLL_COUNT);
      smallest = uint64_t(lo), largest = uint64_t(hi);
    } else {
      if constexpr (std::is_same_v<T, double>) {
        double lo, hi;
        const bool plain = simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP {
          return plain_float_counts(elems.data(), n, lo, hi);
        });
        if (plain) smallest = uint64_t(lo), largest = uint64_t(hi), rounded = false;
      }
      // The first refusal in ravel order gives its kind.
      if (rounded)
        for (const T& e : elems) {
          KindResult<uint64_t> c = element_count(e, sentinels);
          if (!c) return call_error(ctx, c.error(), ROLL_COUNT);
          smallest = std::min(smallest, *c), largest = std::max(largest, *c);
        }
    }
    auto count = [&](size_t i) {
      if constexpr (std::is_integral_v<T>) return uint64_t(elems[i]);
      else if constexpr (std::is_same_v<T, double>) return rounded ? *element_count(elems[i], sentinels) : uint64_t(elems[i]);
      else return *element_count(elems[i], sentinels);
    };
    if (prototype) {
      Buf<int64_t> zeros;
      zeros.fill_n(n, 0);
      return shaped(draws_to_array(a.dims(), std::move(zeros), exact), a);
    }
    if (smallest > 0) {
      // One count for all: no count is read again.
      const std::optional<uint64_t> same = smallest == largest ? std::optional(largest) : std::nullopt;
      const bool narrow = largest < (uint64_t(1) << 32);
      if (!exact) return draws<double>(a, n, count, same, narrow);
      if (largest <= 256) return draws<uint8_t>(a, n, count, same, true);
      if (largest <= 32768) return draws<int16_t>(a, n, count, same, true);
      if (largest <= (uint64_t(1) << 31)) return draws<int32_t>(a, n, count, same, true);
      return draws<int64_t>(a, n, count, same, false);
    }
    if (largest == 0) return uniform_floats(a, n, spare);
    if (!exact) {
      // Floats all: (0, 1) for a zero count, the draw for any other.
      Buf<double> out(n);
      double* o = out.grow(n);
      for (size_t i = 0; i < n; i += ROLL_POLL) {
        TRY(poll());
        const size_t end = std::min(n, i + ROLL_POLL);
        stream_block(s, [&](auto& r) {
          for (size_t j = i; j < end; ++j) {
            const uint64_t c = count(j);
            o[j] = c == 0 ? open01(r) : double(bounded_u64(r, 0, c));
          }
        });
      }
      return shaped(array_try_new(a.dims(), Storage::floats(std::move(out))), a);
    }
    // A zero count draws a float in (0, 1) beside the others' integers.
    std::vector<Item> out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      TRY(poll());
      const uint64_t c = count(i);
      if (c == 0) out.push_back(Item::real(open01(s)));
      else {
        const uint64_t d = bounded_u64(s, 0, c);
        out.push_back(exact ? item_from_u64(d) : Item::real(double(d)));
      }
    }
    return shaped(array_from_items(a.dims(), std::move(out)), a);
  }

  // A (0, 1) float for each of n zero counts: the stream's words straight
  // into the result's store, each then made the float of its top bits. The
  // store is the argument's own where the caller gives up a float argument
  // that nobody else holds (¿1e8⍴0 then holds one array).
  Result<Item> uniform_floats(const Array& a, size_t n, bool spare) {
    const bool over = spare && float_store_held_once(a);
    Buf<double> out(over ? 0 : n);
    double* o = over ? const_cast<Storage&>(a.store()).elements_to_write<double>() : out.grow(n);
    for (size_t i = 0; i < n; i += UNIFORM_POLL) {
      TRY(poll());
      const size_t m = std::min(n - i, UNIFORM_POLL);
      next_words64(s, reinterpret_cast<uint32_t*>(o + i), m);
      simd::on_loop_target(simd::loop_target(), [&]() KV_LOOP {
        for (size_t j = i; j < i + m; ++j) {
          uint64_t w;
          std::memcpy(&w, o + j, sizeof w);
          o[j] = open01_of(w);
        }
      });
    }
    if (over) return array_item_with_shape(array_shape_clone(a.shape), a.storage());
    return shaped(array_try_new(a.dims(), Storage::floats(std::move(out))), a);
  }

  // The draws of nonzero counts straight into a store of D, wide enough for
  // the largest count; narrowed after only where the draws themselves are
  // narrower, so the store is the one array_from_i64s would choose.
  // Counts below 2^32 (narrow) on the session stream go a block at a time
  // through bounded_draws.
  template <class D, class Count>
  Result<Item> draws(const Array& a, size_t n, Count count, std::optional<uint64_t> same, bool narrow) {
    Buf<D> out(n);
    D* o = out.grow(n);
    uint64_t top = 0;
    for (size_t i = 0; i < n; i += ROLL_POLL) {
      TRY(poll());
      const size_t m = std::min(n - i, ROLL_POLL);
      // A seeded state steps one word at a time: one pass, no staging.
      if (!narrow || !std::is_same_v<S, StreamHold<SessionStream>>) {
        stream_block(s, [&](auto& r) {
          for (size_t j = 0; j < m; ++j) {
            const uint64_t d = bounded_u64(r, 0, same ? *same : count(i + j));
            o[i + j] = D(d);
            top = std::max(top, d);
          }
        });
        continue;
      }
      uint64_t counts[ROLL_POLL];
      uint32_t drawn[ROLL_POLL];
      if (!same)
        for (size_t j = 0; j < m; ++j) counts[j] = count(i + j);
      stream_block(s, [&](auto& r) { bounded_draws(r, same ? nullptr : counts, same.value_or(0), drawn, m); });
      uint32_t block_top = 0;
      for (size_t j = 0; j < m; ++j) {
        o[i + j] = D(drawn[j]);
        block_top = std::max(block_top, drawn[j]);
      }
      top = std::max<uint64_t>(top, block_top);
    }
    if constexpr (std::is_same_v<D, double>)
      return shaped(array_try_new(a.dims(), Storage::floats(std::move(out))), a);
    else if constexpr (std::is_same_v<D, int64_t>)
      return shaped(draws_to_array(a.dims(), std::move(out), true), a);  // from 2^63 big integers
    else {
      const IntegerWidth w = width_for_range(0, int64_t(top));
      auto narrowed = [&] {
        if constexpr (std::is_same_v<D, uint8_t>) return integer_storage_from_u8s(std::move(out), w);
        else if constexpr (std::is_same_v<D, int16_t>) return integer_storage_from_i16s(std::move(out), w);
        else return integer_storage_from_i32s(std::move(out), w);
      };
      return shaped(array_try_new(a.dims(), narrowed()), a);
    }
  }
};

struct DealCount {
  uint64_t n;
  bool exact;
};

Result<DealCount> deal_count(const Item& v, const CallContext& ctx) {
  if (value_rank(v) > 1) return call_error(ctx, ErrorCode::Rank, "deal needs units or singleton vectors");
  if (value_count(v) != 1) return call_error(ctx, ErrorCode::Length, "deal needs one count per argument");
  const Item it = value_ravel_item(v, 0);
  if (!it.is_number()) return call_error(ctx, ErrorCode::Domain, "expected numeric elements");
  KindResult<uint64_t> n = item_to_count(it);
  if (!n) return call_error(ctx, n.error(), "deal needs nonnegative integer counts");
  return DealCount{*n, it.is_exact()};
}

// The displaced entries of a partial Fisher–Yates list too long to hold:
// open addressing over keys that are list positions, an absent key standing
// for its own position.
class DisplacedPositions {
 public:
  explicit DisplacedPositions(uint64_t amount) {
    size_t cap = 16;
    while (cap < 2 * amount + 2) cap <<= 1;
    slots_.assign(cap, Slot{EMPTY, 0});
  }
  uint32_t get(uint32_t pos) const {
    for (size_t i = hash(pos);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == pos) return slots_[i].value;
      if (slots_[i].key == EMPTY) return pos;
    }
  }
  void set(uint32_t pos, uint32_t value) {
    for (size_t i = hash(pos);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == pos || slots_[i].key == EMPTY) {
        slots_[i] = Slot{pos, value};
        return;
      }
    }
  }

 private:
  // Positions stay below 2^32 − 1, so the top word marks a free slot.
  static constexpr uint32_t EMPTY = UINT32_MAX;
  struct Slot {
    uint32_t key, value;
  };
  size_t hash(uint32_t k) const { return size_t((uint64_t(k) * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1); }
  std::vector<Slot> slots_;
};

// The indices drawn so far by the rejection methods: open addressing with
// linear probing; no index reaches 2^64 − 1, which marks a free slot.
class IndexSet {
 public:
  explicit IndexSet(uint64_t amount) {
    size_t cap = 16;
    while (cap < 2 * amount) cap <<= 1;
    slots_.assign(cap, FREE);
  }
  // Whether v was new.
  bool insert(uint64_t v) {
    for (size_t i = size_t((v * 0x9E3779B97F4A7C15ull) >> 20) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i] == v) return false;
      if (slots_[i] == FREE) {
        slots_[i] = v;
        return true;
      }
    }
  }

 private:
  static constexpr uint64_t FREE = ~uint64_t(0);
  std::vector<uint64_t> slots_;
};

// poll() before each index; its failure ends the deal.
template <class S, class Poll>
Result<Buf<uint64_t>> indices_of(S& s, uint64_t length, uint64_t amount, Poll poll) {
  Buf<uint64_t> out(amount);
  if (amount == 0) return out;
  if (length >= (uint64_t(1) << 32)) {
    const ZoneU64 zone(length);
    IndexSet seen(amount);
    while (out.size() < amount) {
      TRY(poll());
      const uint64_t v = zone.draw(s);
      if (seen.insert(v)) out.push_back(v);
    }
    return out;
  }
  const uint32_t n = uint32_t(length), m = uint32_t(amount);
  const bool large = n >= 500'000;
  bool shuffle;
  if (m <= 162) {
    const float c0 = large ? 8.0f / 45.0f : 1.6f, c1 = large ? 70.0f / 9.0f : 10.0f;
    shuffle = m >= 12 && float(n) < (c1 + c0 * float(m)) * float(m);
  } else {
    const float c = large ? 330.0f / 9.0f : 270.0f;
    if (!(float(n) < c * float(m))) {
      const ZoneU32 zone(n);
      IndexSet seen(amount);
      while (out.size() < amount) {
        TRY(poll());
        const uint32_t v = zone.draw(s);
        if (seen.insert(v)) out.push_back(v);
      }
      return out;
    }
    shuffle = true;
  }
  if (!shuffle) {  // Floyd's algorithm
    for (uint32_t t = n - m; t < n; ++t) {
      const uint32_t v = bounded_u32_incl(s, 0, t);
      for (uint64_t& e : out)
        if (e == v) {
          e = t;
          break;
        }
      out.push_back(v);
    }
    return out;
  }
  // Partial Fisher–Yates: the list whole while it stays near the result's size.
  if (uint64_t(n) <= std::max<uint64_t>(uint64_t(8) * m, uint64_t(1) << 24)) {
    std::vector<uint32_t> list(n);
    for (uint32_t i = 0; i < n; ++i) list[i] = i;
    for (uint32_t i = 0; i < m; ++i) {
      TRY(poll());
      const uint32_t k = bounded_u32_incl(s, i, n - 1);
      std::swap(list[i], list[k]);
      out.push_back(list[i]);
    }
    return out;
  }
  DisplacedPositions moved(amount);
  for (uint32_t i = 0; i < m; ++i) {
    TRY(poll());
    const uint32_t k = bounded_u32_incl(s, i, n - 1);
    const uint32_t at_k = moved.get(k);
    moved.set(k, moved.get(i));  // position i is never read again
    out.push_back(at_k);
  }
  return out;
}

template <class S>
Result<Item> deal_on(S& s, const Item& left, const Item& right, const CallContext& ctx) {
  const DealCount m = TRY(deal_count(left, ctx));
  const DealCount n = TRY(deal_count(right, ctx));
  if (n.n < m.n) return call_error(ctx, ErrorCode::Domain, "cannot deal more items than the population");
  if (m.n > MAX_ITEMS) return call_error(ctx, ErrorCode::Limit, "deal exceeds array limits");
  const Buf<uint64_t> picked =
      TRY(indices_of(s, n.n, m.n, [&] { return call_poll(ctx); }));
  if (!(m.exact && n.exact)) {
    Buf<double> floats(picked.size());
    for (uint64_t v : picked) floats.push_back(double(v));
    return call_result(array_try_new(Dims{m.n}, Storage::floats(std::move(floats))), ctx, "invalid deal result");
  }
  Buf<int64_t> bits(picked.size());
  for (uint64_t v : picked) bits.push_back(int64_t(v));
  return call_result(draws_to_array(Dims{m.n}, std::move(bits), true), ctx, "invalid deal result");
}

}  // namespace

namespace {

Result<void> never_stops() { return {}; }

// The long loops draw through a hold on the stream (chunks of the session
// stream, a register copy of a seeded state).
template <class S>
Buf<uint64_t> held_indices(S& s, uint64_t length, uint64_t amount) {
  StreamHold<S> hold(s);
  return *indices_of(hold, length, amount, never_stops);
}

template <class S>
PrimitiveResult held_roll(S& s, const Item& right, const CallContext& ctx) {
  StreamHold<S> hold(s);
  return Roller<StreamHold<S>>{hold, ctx}.array(right, false);
}
template <class S>
PrimitiveResult held_deal(S& s, const Item& left, const Item& right, const CallContext& ctx) {
  StreamHold<S> hold(s);
  return deal_on(hold, left, right, ctx);
}

}  // namespace

Buf<uint64_t> sample_indices(SessionStream& s, uint64_t length, uint64_t amount) {
  return held_indices(s, length, amount);
}
Buf<uint64_t> sample_indices(Xoshiro& s, uint64_t length, uint64_t amount) { return held_indices(s, length, amount); }

PrimitiveResult primitive_roll(const Item& right, const CallContext& ctx) {
  return held_roll(session_stream(), right, ctx);
}
PrimitiveResult generator_roll(const Item& right, Xoshiro& words, const CallContext& ctx) {
  return held_roll(words, right, ctx);
}
PrimitiveResult primitive_deal(const Item& left, const Item& right, const CallContext& ctx) {
  return held_deal(session_stream(), left, right, ctx);
}
PrimitiveResult generator_deal(const Item& left, const Item& right, Xoshiro& words, const CallContext& ctx) {
  return held_deal(words, left, right, ctx);
}

}  // namespace kavrel

// Searches of complex numbers by a grid of cells. Two numbers match when
// they lie within 1e-14 of the larger modulus, a disc that no bucket of
// the real part's floats holds (the imaginary part may dwarf it). So each
// finite number falls in a cell of a grid scaled to its binade (that of
// the larger of its parts' magnitudes), 2^31 cells a side, and a probe
// reads the cells its disc may reach: most often its own alone, at most
// two a side in its binade and in the neighbouring one where the disc
// crosses into it. Zeros, the float NaN (a NaN whose imaginary part is
// zero), and each number with an infinite part have cells of their own;
// a number with any other NaN part matches nothing and has none.
#include <algorithm>
#include <bit>
#include <cmath>

#include "call/context.hpp"
#include "number/complex_rules.hpp"
#include "search/search.hpp"

namespace kavrel {

namespace {

// Below this binade every number takes its grid: the disc of the smallest
// stays wider than the rounding of a subnormal tolerance.
constexpr int LEAST_BINADE = -1010;
constexpr int CELL_BITS = 30;
constexpr uint64_t ZERO_CELL = 0x5A17, FLOAT_NAN_CELL = 0x7A17;

inline int binade_of(double m) noexcept {
  const int e = int(std::bit_cast<uint64_t>(m) >> 52 & 0x7ff) - 1023;
  return std::clamp(e, LEAST_BINADE, 1023);
}
inline double power_of_two(int k) noexcept { return std::bit_cast<double>(uint64_t(k + 1023) << 52); }

// A part's cell along one side of a binade's grid: two exact scalings (one
// could leave the floats' range), so the cell rises with the part.
inline int64_t coordinate(double part, int binade) noexcept {
  const int k = CELL_BITS - binade;
  return int64_t(std::floor(part * power_of_two(k / 2) * power_of_two(k - k / 2)));
}

inline uint64_t grid_cell(int binade, int64_t ix, int64_t iy) noexcept {
  return hash_mix(uint64_t(ix) ^ hash_mix(uint64_t(iy) ^ uint64_t(binade + 2048) << 40));
}

inline bool finite(Complex z) noexcept { return (z.re - z.re) + (z.im - z.im) == 0.0; }

// The cell of a number that matches something: its own kind's, or its grid
// cell, from which every partner's probe reads.
inline uint64_t home_cell(Complex z) noexcept {
  if (z.im == 0.0 && z.re != z.re) return FLOAT_NAN_CELL;
  if (!finite(z)) return hash_mix(std::bit_cast<uint64_t>(z.re + 0.0) ^ hash_mix(std::bit_cast<uint64_t>(z.im + 0.0)));
  const double m = std::max(std::fabs(z.re), std::fabs(z.im));
  if (m == 0.0) return ZERO_CELL;
  const int e = binade_of(m);
  return grid_cell(e, coordinate(z.re, e), coordinate(z.im, e));
}

// The cells where a partner of z may lie: none for a number that matches
// nothing. A partner lies within 1e-14 · √2 · 2^(e+1) · (1 + 1e-14) of z,
// under half of r = 2^(e−44) (e its binade), so a side's cells from z − r
// to z + r hold it, and its binade is that of a magnitude from m − r to m + r.
struct Probe {
  uint8_t n = 0;
  uint64_t cells[8];
};
inline Probe probe_of(Complex z) noexcept {
  Probe p;
  if (!complex_element_matches_itself(z)) return p;
  const double m = std::max(std::fabs(z.re), std::fabs(z.im));
  if (!finite(z) || m == 0.0) {
    p.cells[p.n++] = home_cell(z);
    return p;
  }
  const int e = binade_of(m);
  const double r = power_of_two(e) * 0x1p-44;
  const int low = m - r > 0 ? binade_of(m - r) : LEAST_BINADE, high = binade_of(m + r);
  for (int b = low; b <= high; b++) {
    const int64_t x0 = coordinate(z.re - r, b), x1 = coordinate(z.re + r, b);
    const int64_t y0 = coordinate(z.im - r, b), y1 = coordinate(z.im + r, b);
    KV_CHECK(high - low <= 1 && x1 - x0 <= 1 && y1 - y0 <= 1, "a complex probe wider than its cells");
    for (int64_t x = x0; x <= x1; x++)
      for (int64_t y = y0; y <= y1; y++) p.cells[p.n++] = grid_cell(b, x, y);
  }
  return p;
}

// Distinct numbers by their cells: linear probing from the cell's slot,
// twice as many slots as numbers. A slot names the position of a number
// (whose bits the search reads there) and, in a self-search, the answer
// it had, with HEAD where it heads a class.
class ComplexSlots {
 public:
  static constexpr uint32_t EMPTY = UINT32_MAX;
  static constexpr uint32_t HEAD = uint32_t(1) << 31;
  struct Slot {
    uint64_t cell;
    uint32_t own;
    uint32_t answer;
  };

  explicit ComplexSlots(size_t n) : seed_(draw_hash_seed() ^ hash_process_seed()), whole_(whole_slots(n)) {
    const size_t cap = first_slots(whole_);
    mask_ = cap - 1;
    slots_.fill_n(cap, Slot{0, EMPTY, 0});
  }
  // Room for `more` numbers to come, as HashMap64 makes it; false when told to stop.
  bool make_room(size_t more, KernelBlocks& blocks) {
    const size_t seen = std::exchange(offered_, offered_ + more);
    const size_t grown = slots_for(mask_ + 1, whole_, count_, seen, more);
    return grown == mask_ + 1 ||
           regrow_slots(slots_, mask_, grown, Slot{0, EMPTY, 0}, [](const Slot& e) { return e.own != EMPTY; },
                        [this](const Slot& e) { return hash_mix(e.cell ^ seed_); }, blocks);
  }
  size_t start(uint64_t cell) const noexcept { return size_t(hash_mix(cell ^ seed_)) & mask_; }
  void prefetch(uint64_t cell) const noexcept { fetch_slot(slots_.data() + start(cell)); }

  // f(slot) for each number of the cell.
  template <class F>
  void each(uint64_t cell, F&& f) const {
    for (size_t s = start(cell); slots_[s].own != EMPTY; s = (s + 1) & mask_)
      if (slots_[s].cell == cell) f(slots_[s]);
  }
  // The slot of the cell holding the number of these bits, or none.
  const Slot* find(uint64_t cell, Complex z, const Complex* numbers) const noexcept {
    for (size_t s = start(cell); slots_[s].own != EMPTY; s = (s + 1) & mask_)
      if (slots_[s].cell == cell && same_bits(numbers[slots_[s].own], z)) return &slots_[s];
    return nullptr;
  }
  void add(uint64_t cell, uint32_t own, uint32_t answer) noexcept {
    size_t s = start(cell);
    while (slots_[s].own != EMPTY) s = (s + 1) & mask_;
    slots_[s] = {cell, own, answer};
    count_++;
  }

  static bool same_bits(Complex a, Complex b) noexcept {
    return std::bit_cast<uint64_t>(a.re) == std::bit_cast<uint64_t>(b.re) &&
           std::bit_cast<uint64_t>(a.im) == std::bit_cast<uint64_t>(b.im);
  }

 private:
  uint64_t seed_;
  size_t mask_ = 0;
  size_t whole_, count_ = 0, offered_ = 0;
  Buf<Slot> slots_;
};

// The heads of a unique mask's classes, each held as its number at its
// cell's run: any head of a run that matches is a witness, whichever cell
// it came from, and the probe's cells hold every head that may match. An
// empty slot's imaginary part is a NaN, which no held number has.
class ComplexHeads {
 public:
  explicit ComplexHeads(size_t n) : seed_(draw_hash_seed() ^ hash_process_seed()), whole_(whole_slots(n)) {
    const size_t cap = first_slots(whole_);
    mask_ = cap - 1;
    slots_.fill_n(cap, Complex{0.0, std::bit_cast<double>(EMPTY_IM)});
  }
  // Room for `more` heads to come, each held at its own cell's run.
  bool make_room(size_t more, KernelBlocks& blocks) {
    const size_t seen = std::exchange(offered_, offered_ + more);
    const size_t grown = slots_for(mask_ + 1, whole_, count_, seen, more);
    return grown == mask_ + 1 ||
           regrow_slots(slots_, mask_, grown, Complex{0.0, std::bit_cast<double>(EMPTY_IM)},
                        [](const Complex& z) { return std::bit_cast<uint64_t>(z.im) != EMPTY_IM; },
                        [this](const Complex& z) { return hash_mix(home_cell(z) ^ seed_); }, blocks);
  }
  void prefetch(uint64_t cell) const noexcept { fetch_slot(slots_.data() + start(cell)); }
  bool partner(uint64_t cell, Complex z) const noexcept {
    for (size_t s = start(cell); !empty(s); s = (s + 1) & mask_)
      if (complex_elements_match(slots_[s], z)) return true;
    return false;
  }
  void add(uint64_t cell, Complex z) noexcept {
    size_t s = start(cell);
    while (!empty(s)) s = (s + 1) & mask_;
    slots_[s] = z;
    count_++;
  }

 private:
  static constexpr uint64_t EMPTY_IM = 0x7FF4000000000001ull;
  bool empty(size_t s) const noexcept { return std::bit_cast<uint64_t>(slots_[s].im) == EMPTY_IM; }
  size_t start(uint64_t cell) const noexcept { return size_t(hash_mix(cell ^ seed_)) & mask_; }
  uint64_t seed_;
  size_t mask_ = 0;
  size_t whole_, count_ = 0, offered_ = 0;
  Buf<Complex> slots_;
};

// f(i, probe) for each number, its slots fetched some numbers before.
template <class Slots, class F>
Result<void> each_probed(std::span<const Complex> zs, const Slots& slots, const CallContext& ctx, F&& f) {
  return each_probed_ahead<2048, 16>(
      zs, ctx.session.control, ctx.span, probe_of,
      [&](const Probe& p) {
        for (uint8_t c = 0; c < p.n; c++) slots.prefetch(p.cells[c]);
      },
      f);
}

// The same for f adding to the slots, which make room for each block of
// numbers first.
template <class Slots, class F>
Result<void> each_probed_adding(std::span<const Complex> zs, Slots& slots, const CallContext& ctx, F&& f) {
  return each_block_with_room(zs.size(), slots, ctx, [&](size_t first, size_t m) {
    return each_probed(zs.subspan(first, m), slots, ctx, [&](size_t j, const Probe& p) { f(first + j, p); });
  });
}

// The least position below `best` among the probe's slots whose number
// matches z (heads only, where `heads`).
uint64_t least_partner(const ComplexSlots& slots, const Complex* numbers, Complex z, const Probe& p, uint64_t best,
                       bool heads) {
  for (uint8_t c = 0; c < p.n; c++)
    slots.each(p.cells[c], [&](const ComplexSlots::Slot& s) {
      const uint64_t at = heads ? s.answer & ~ComplexSlots::HEAD : s.own;
      if ((!heads || (s.answer & ComplexSlots::HEAD)) && at < best && complex_elements_match(numbers[s.own], z))
        best = at;
    });
  return best;
}

}  // namespace

std::optional<ComplexSide> complex_side(const TypedView& v) {
  ComplexSide side;
  if (v.kind == StorageKind::Complex) {
    side.values = v.span<Complex>();
    return side;
  }
  const bool sentinels = v.kind == StorageKind::I64Sentinel;
  const bool real = v.kind == StorageKind::Float || v.kind == StorageKind::Boolean || kind_is_integer(v.kind);
  if (!real) return std::nullopt;
  side.room = unwritten_buf<Complex>(v.count);
  Complex* o = side.room.data();
  // A real reads as a complex number whose imaginary part is zero; a sentinel as its float.
  visit_view(v, [&](auto span, auto) {
    using E = typename decltype(span)::value_type;
    if constexpr (std::is_same_v<E, int64_t>) {
      for (size_t i = 0; i < span.size(); i++)
        o[i] = {sentinels && is_sentinel_value(span[i]) ? f64_of_sentinel(span[i]) : double(span[i]), 0.0};
    } else if constexpr (std::is_arithmetic_v<E> && !std::is_same_v<E, char32_t>) {
      for (size_t i = 0; i < span.size(); i++) o[i] = {double(span[i]), 0.0};
    }
  });
  side.values = side.room.span();
  return side;
}

Result<Positions> complex_table_search(std::span<const Complex> table, std::span<const Complex> searched,
                                       const CallContext& ctx) {
  ComplexSlots slots(table.size());
  // The table's distinct numbers, each at its first position.
  TRY(each_probed_adding(table, slots, ctx, [&](size_t i, const Probe& p) {
    if (p.n == 0) return;
    const uint64_t cell = home_cell(table[i]);
    if (!slots.find(cell, table[i], table.data())) slots.add(cell, uint32_t(i), 0);
  }));
  const uint64_t n_t = table.size();
  Positions out = unwritten_buf<int64_t>(searched.size());
  int64_t* o = out.data();
  TRY(each_probed(searched, slots, ctx, [&](size_t j, const Probe& p) {
    o[j] = int64_t(least_partner(slots, table.data(), searched[j], p, n_t, false));
  }));
  return out;
}

Result<Positions> complex_first_positions(std::span<const Complex> zs, const CallContext& ctx) {
  ComplexSlots slots(zs.size());
  Positions out = unwritten_buf<int64_t>(zs.size());
  int64_t* o = out.data();
  // Each number against the classes' heads only, as the match is not
  // transitive; a number seen before has the answer it had.
  TRY(each_probed_adding(zs, slots, ctx, [&](size_t i, const Probe& p) {
    const Complex z = zs[i];
    if (p.n == 0) {
      o[i] = int64_t(i);
      return;
    }
    const uint64_t cell = home_cell(z);
    if (const ComplexSlots::Slot* seen = slots.find(cell, z, zs.data())) {
      o[i] = int64_t(seen->answer & ~ComplexSlots::HEAD);
      return;
    }
    const uint64_t best = least_partner(slots, zs.data(), z, p, i, true);
    slots.add(cell, uint32_t(i), uint32_t(best) | (best == i ? ComplexSlots::HEAD : 0));
    o[i] = int64_t(best);
  }));
  return out;
}

Result<Buf<uint8_t>> complex_unique_mask(std::span<const Complex> zs, const CallContext& ctx) {
  ComplexHeads heads(zs.size());
  Buf<uint8_t> mask = unwritten_buf<uint8_t>(zs.size());
  uint8_t* o = mask.data();
  TRY(each_probed_adding(zs, heads, ctx, [&](size_t i, const Probe& p) {
    bool repeat = false;
    for (uint8_t c = 0; c < p.n && !repeat; c++) repeat = heads.partner(p.cells[c], zs[i]);
    // A probe of one cell reads the number's own.
    if (!repeat && p.n > 0) heads.add(p.n == 1 ? p.cells[0] : home_cell(zs[i]), zs[i]);
    o[i] = !repeat;
  }));
  return mask;
}

}  // namespace kavrel

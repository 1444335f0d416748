/*
 * Supplies the seeds that perturb hash keys and turns cells into 64-bit keys, by exact hashing or
 * by float bucket. Cells that stand for a number go through single_number_of to a double, which
 * float_bucket_key and float_neighbour_bucket place among buckets and floats_match_tolerantly then
 * decides on. The range functions answer none both for a cell they can't take and when told to
 * stop.
 */
#include "search/hash_index.hpp"

#include <bit>
#include <chrono>
#include <cmath>
#include <thread>

#include "array/array.hpp"
#include "number/convert.hpp"
#include "search/exact_hash.hpp"

namespace kavrel {

uint64_t hash_process_seed() {
  // A function-local static is set once, safely across threads.
  static const uint64_t seed = [] {
    int local = 0;
    uint64_t s = uint64_t(reinterpret_cast<uintptr_t>(&local));
    s = hash_mix(s ^ uint64_t(reinterpret_cast<uintptr_t>(&hash_process_seed)));
    s = hash_mix(s ^ uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    s = hash_mix(s ^ uint64_t(std::chrono::system_clock::now().time_since_epoch().count()));
    return s;
  }();
  return seed;
}

uint64_t draw_hash_seed() {
  thread_local uint64_t next = [] {
    int local = 0;
    return hash_mix(hash_process_seed() ^ uint64_t(reinterpret_cast<uintptr_t>(&local)) ^
                    uint64_t(std::hash<std::thread::id>()(std::this_thread::get_id())));
  }();
  // The step is odd and hash_mix is invertible, so a thread's sequence runs through 2^64 values
  // before one repeats.
  next += 0x9E3779B97F4A7C15ull;
  return hash_mix(next);
}

namespace {

bool carries_keys(const Array& a) {
  const AxisInfo* info = a.axis_info();
  return info && !info->keys.empty();
}

}  // namespace

std::optional<std::vector<uint64_t>> cell_hashes(const CellList& cells, uint64_t a, uint64_t b, uint64_t seed) {
  std::vector<uint64_t> keys;
  keys.reserve(size_t(b - a));
  KernelBlocks looks;
  for (uint64_t i = a; i < b; i++) {
    if ((i - a) % POLL_BLOCK_ITEMS == POLL_BLOCK_ITEMS - 1 && looks.stop_after(POLL_BLOCK_ELEMENTS))
      return std::nullopt;
    // Equal cells get equal keys only under the same seed, so both sides of a search must pass the
    // same one.
    ExactHasher h{seed ^ hash_process_seed()};
    if (!hash_item_exact(cells.at(i), h)) return std::nullopt;
    keys.push_back(hash_mix(h.state));
  }
  return keys;
}

std::optional<double> scalar_number_of(const Item& it) {
  if (it.is(Tag::Array)) return std::nullopt;
  return single_number_of(it);
}

std::optional<double> cell_number_of(const Item& cell) {
  if (!cell.is(Tag::Array)) return single_number_of(cell);
  const Array& a = cell.as_array();
  // An empty array has no item 0 to read, so it is turned away first.
  if (carries_keys(a) || a.count() == 0) return std::nullopt;
  return single_number_of(item_at(a.store(), 0));
}

std::optional<std::vector<double>> collect_cell_numbers(const CellList& cells, uint64_t a, uint64_t b) {
  std::vector<double> out;
  out.reserve(size_t(b - a));
  KernelBlocks looks;
  for (uint64_t i = a; i < b; i++) {
    if ((i - a) % POLL_BLOCK_ITEMS == POLL_BLOCK_ITEMS - 1 && looks.stop_after(POLL_BLOCK_ELEMENTS))
      return std::nullopt;
    const std::optional<double> x = cell_number_of(cells.at(i));
    if (!x) return std::nullopt;
    out.push_back(*x);
  }
  return out;
}

std::optional<std::vector<double>> cell_numbers(const CellList& cells) {
  return collect_cell_numbers(cells, 0, cells.count());
}

std::optional<double> single_number_of(const Item& item) {
  switch (item.tag()) {
    case Tag::Boolean: return item.as_bool() ? 1.0 : 0.0;
    case Tag::Integer: return double(item.as_int());
    case Tag::Float: return item.as_f64();
    case Tag::Array: {
      const Array& a = item.as_array();
      if (a.rank() != 0) return std::nullopt;
      Item e = value_ravel_item(item, 0);
      // A nested array is refused here, so the recursion goes one level deep at most.
      if (e.is(Tag::Array)) return std::nullopt;
      return single_number_of(e);
    }
    default: return std::nullopt;
  }
}

// The largest 55-bit key; +∞ lands below it, at 0x7FF80000000000, so NaN shares its bucket with no
// number.
static constexpr uint64_t NAN_BUCKET = (uint64_t(1) << 55) - 1;

static uint64_t ordered_image(double x) {
  // Adding 0.0 turns −0 into +0, so both zeros get one image.
  uint64_t bits = std::bit_cast<uint64_t>(x + 0.0);
  const uint64_t sign = uint64_t(1) << 63;
  return (bits & sign) ? ~bits : bits | sign;
}

uint64_t float_bucket_key(double x) {
  if (std::isnan(x)) return NAN_BUCKET;
  return ordered_image(x) >> 9;
}

std::optional<uint64_t> float_neighbour_bucket(double x) {
  // No float's key exceeds NAN_BUCKET, so this second probe finds nothing.
  if (std::isnan(x)) return NAN_BUCKET + 1;
  uint64_t image = ordered_image(x);
  uint64_t key = image >> 9;
  // Bit 8 tells which half of its 512-float bucket x is in. 1.0 has its low nine bits clear, so it
  // probes the bucket below; any float within 256 steps of x is in one of the two buckets.
  if (image & (uint64_t(1) << 8)) return key + 1;
  if (key == 0) return std::nullopt;
  return key - 1;
}

bool floats_match_tolerantly(double c, double d) {
  // Must come before the finite test, which would refuse two equal infinities.
  if (c == d) return true;
  if (std::isnan(c) && std::isnan(d)) return true;
  if (!std::isfinite(c) || !std::isfinite(d)) return false;
  double m = std::fmax(std::fabs(c), std::fabs(d));
  return std::fabs(c - d) <= COMPARISON_TOLERANCE * m;
}

}  // namespace kavrel

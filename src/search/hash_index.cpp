#include "search/hash_index.hpp"

#include <chrono>
#include <thread>

#include "array/array.hpp"
#include "number/rational.hpp"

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
  next += 0x9E3779B97F4A7C15ull;
  return hash_mix(next);
}

namespace {

bool carries_keys(const Array& a) {
  const AxisInfo* info = a.axis_info();
  return info && !info->keys.empty();
}

void feed_mpz(Hasher& h, mpz_srcptr z) {
  h.feed(uint64_t(mpz_sgn(z) + 1));
  const size_t limbs = mpz_size(z);
  h.feed(limbs);
  for (size_t i = 0; i < limbs; ++i) h.feed(uint64_t(mpz_getlimbn(z, i)));
}

}  // namespace

bool item_hash(const Item& it, Hasher& h) {
  switch (it.tag()) {
    case Tag::Boolean:
      h.feed(0);
      h.feed(it.as_bool() ? 1 : 0);
      return true;
    case Tag::Integer:
      h.feed(0);
      h.feed(uint64_t(it.as_int()));
      return true;
    case Tag::Rational:
      h.feed(1);
      feed_mpz(h, it.as_rational().num());
      feed_mpz(h, it.as_rational().den());
      return true;
    case Tag::Char:
      h.feed(2);
      h.feed(uint64_t(it.as_char()));
      return true;
    case Tag::Array: {
      const Array& a = it.as_array();
      if (carries_keys(a)) return false;
      h.feed(3);
      h.feed(a.rank());
      for (uint64_t d : a.dims()) h.feed(d);
      const Storage& s = a.store();
      const TypedView v = storage_kind(s);
      // Typed stores feed their elements straight; floats and complex refuse.
      // Empty arrays hash by shape alone: the match then reads their fills.
      switch (v.kind) {
        case StorageKind::Float:
        case StorageKind::Complex: return v.count == 0;
        case StorageKind::Character:
          for (char32_t c : v.span<char32_t>()) h.feed(2), h.feed(uint64_t(c));
          return true;
        case StorageKind::Mixed: break;
        case StorageKind::I64Sentinel:
          for (int64_t e : v.span<int64_t>()) {
            if (is_sentinel_value(e)) return false;
            h.feed(0), h.feed(uint64_t(e));
          }
          return true;
        default:
          visit_view(v, [&](auto span, auto) {
            using E = typename decltype(span)::value_type;
            if constexpr (std::is_integral_v<E>)
              for (E e : span) h.feed(0), h.feed(uint64_t(int64_t(e)));
          });
          return true;
      }
      const size_t n = a.count();
      for (size_t i = 0; i < n; ++i)
        if (!item_hash(item_at(s, i), h)) return false;
      return true;
    }
    default: return false;
  }
}

std::optional<std::vector<uint64_t>> cell_hashes(const CellList& cells, uint64_t a, uint64_t b, uint64_t seed) {
  std::vector<uint64_t> keys;
  keys.reserve(size_t(b - a));
  for (uint64_t i = a; i < b; i++) {
    Hasher h(seed);
    if (!item_hash(cells.at(i), h)) return std::nullopt;
    keys.push_back(h.finish());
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
  if (carries_keys(a) || a.count() == 0) return std::nullopt;
  return single_number_of(item_at(a.store(), 0));
}

std::optional<std::vector<double>> collect_cell_numbers(const CellList& cells, uint64_t a, uint64_t b) {
  std::vector<double> out;
  out.reserve(size_t(b - a));
  for (uint64_t i = a; i < b; i++) {
    const std::optional<double> x = cell_number_of(cells.at(i));
    if (!x) return std::nullopt;
    out.push_back(*x);
  }
  return out;
}

std::optional<std::vector<double>> cell_numbers(const CellList& cells) {
  return collect_cell_numbers(cells, 0, cells.count());
}

}  // namespace kavrel

// One number for a run of recorded draws, so that a test can hold a sampler
// or a roll to the values it gave before.
#pragma once

#include <bit>
#include <cstdint>

#include "array/array.hpp"
#include "number/convert.hpp"

namespace kavrel {

// FNV-1a over the draws in ravel order, depth first: a float's bits, an
// integer's value.
inline uint64_t fingerprint(const Item& v, uint64_t h = 0xcbf29ce484222325ull) {
  for (size_t i = 0; i < value_count(v); ++i) {
    const Item e = value_ravel_item(v, i);
    if (e.is(Tag::Array)) {
      h = fingerprint(e, h);
      continue;
    }
    const uint64_t bits = e.is(Tag::Float) ? std::bit_cast<uint64_t>(e.as_f64()) : *item_to_count(e);
    for (int k = 0; k < 64; k += 8) h = (h ^ ((bits >> k) & 255)) * 0x100000001b3ull;
  }
  return h;
}

}  // namespace kavrel

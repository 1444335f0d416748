// The float and complex families' dyadic functions by named code, as the
// rule types the typed folds, scans and pair tables instantiate (the form
// of pervasive/rule_maps.hpp).
#pragma once

#include "pervasive/complex_kernel.hpp"
#include "pervasive/float_rules.hpp"
#include "pervasive/rule_maps.hpp"

namespace kavrel {

// + - × ÷ | ⌊ ⌈ * ⍟ π √ ∨ ∧ and the six tolerant comparisons.
#define KV_MAP_RULE(rule) float_rules::rule
KV_RULE_MAPS(float, KV_FLOAT_ROWS)
#undef KV_MAP_RULE

// + - × ÷ = ≠.
#define KV_MAP_RULE(rule) complex_rules::rule
KV_RULE_MAPS(complex, KV_COMPLEX_ROWS)
#undef KV_MAP_RULE

}  // namespace kavrel

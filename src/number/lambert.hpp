// The principal branch of the Lambert W function, the inverse of w×e^w.
#pragma once

#include "array/error.hpp"
#include "array/item.hpp"

namespace kavrel {

// A real x ≥ −1/e gives a float; a real x below −1/e, where the principal
// branch leaves the real line, and a complex x give the complex value (a float
// when its imaginary part is 0). DOMAIN "expected numeric elements" for a
// non-number, "Lambert W did not converge" when the complex iteration fails.
Result<Item> lambert_w_item(const Item& x, const SourceSpan& span);

}  // namespace kavrel

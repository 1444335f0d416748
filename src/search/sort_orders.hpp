// The sort service of the system. Callers sort handles (indices, references),
// never the records themselves.
#pragma once

#include <algorithm>

namespace kavrel {

// Equal elements keep their input order.
template <class It, class Less>
void stable_sort(It first, It last, Less less) {
  std::stable_sort(first, last, less);
}

}  // namespace kavrel

/*
 * Times a function by calling it in batches and keeps the lowest average per call, in seconds.
 */
#include "eval/timing.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace kavrel {

Result<double> time_function_call(Session& s, const Ref<FunctionValue>& f, const Item& argument,
                                  const SourceSpan& span) {
  using namespace std::chrono;
  const auto start = steady_clock::now();
  double best = std::numeric_limits<double>::infinity();
  uint32_t n = 1;
  while (true) {
    const auto batch = steady_clock::now();
    for (uint32_t i = 0; i < n; ++i) TRY(apply_function(s, f, std::nullopt, argument, span));
    const auto now = steady_clock::now();
    const auto d = duration_cast<nanoseconds>(now - batch);
    const double per_call = double(d.count()) / 1e9 / double(n);
    best = std::fmin(best, per_call);
    if (now - start >= nanoseconds(100'000'000)) return best;
    // At 100 ns a call, 8192 calls last 0.8 ms and double once more to 16384. The cap stops n at
    // 2^31, since another doubling would wrap to 0.
    if (d < nanoseconds(1'000'000) && n < (uint32_t(1) << 31)) n *= 2;
  }
}

}  // namespace kavrel

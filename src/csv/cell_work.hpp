// Work over the cells of a table, split into tasks that helper threads take
// in turn while the calling thread keeps the session's polls: once for each
// block of cells the helpers report done, and at least every millisecond.
// A failed poll stops the helpers at their next block. Small work runs on
// the calling thread alone, polling as it goes.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>

#include "call/context.hpp"

namespace kavrel {

class CellWork {
 public:
  // Helpers are used when the work covers at least `parallel_from` cells.
  CellWork(const CallContext& ctx, size_t cells, size_t parallel_from = size_t(1) << 20);

  // The number of threads that run tasks (at least one).
  size_t threads() const { return helpers_ > 0 ? helpers_ : 1; }

  // Runs task(0) … task(count − 1), each once, in no fixed order; the first
  // failed poll ends it.
  Result<void> run(size_t count, const std::function<void(size_t)>& task);

  // Called by a task after each block of cells: whether it is to stop now.
  bool block_done();

 private:
  const CallContext& ctx_;
  size_t helpers_ = 0;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> done_{0};
  std::atomic<bool> stop_{false};
  std::optional<EvalError> failed_;
  std::mutex mutex_;
  std::exception_ptr thrown_;
};

}  // namespace kavrel

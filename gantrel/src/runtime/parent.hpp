#pragma once
// The front end that started the kernel, whose end is the kernel's: a front end that dies
// without a shutdown relies on its kernel not outliving it.

#include <memory>
#include <optional>
#include <sys/types.h>

#include "gantrel/src/runtime/runtime.hpp"

namespace gantrel::rt {

// The process to watch: the one JPY_PARENT_PID names when it is an ancestor of this one (a
// launcher may stand between the front end and the kernel), else the parent; none when the
// parent is 1 (a kernel started by init, or whose parent had gone before it started: nothing
// tells which front end it serves).
std::optional<pid_t> front_end_pid();

// Ready once the watched process has ended; never without one.
class ParentWatch {
 public:
  static ParentWatch open(const Executor& ex, std::optional<pid_t> pid);
  ParentWatch(ParentWatch&&) noexcept = default;
  ~ParentWatch();

  bool ready() const;
  Source source() const;

 private:
  struct State;
  explicit ParentWatch(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace gantrel::rt

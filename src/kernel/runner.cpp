#include "kernel/runner.hpp"

#include <csignal>

#include "kernel/kernel.hpp"

namespace kavrel {

namespace rt = gantrel::rt;

gantrel::EngineResult<void> run_kernel(const std::string& connection_file, BackendFactory factory) {
  // Never destroyed: the detached worker may post its last answer after the runtime has ended.
  asio::io_context& io = *new asio::io_context;
  auto signals = rt::SignalWatch::open(io.get_executor());
  if (!signals) return std::unexpected(signals.error());
  // Without the handler the kernel still serves, only without Ctrl-C notices.
  (void)rt::install_signal_handler(SIGINT);
  auto serve = [&]() -> rt::Async<gantrel::EngineResult<void>> {
    auto backend = co_await factory();
    if (!backend) co_return std::unexpected(backend.error());
    co_return co_await gantrel::kernel_start(std::move(*backend), connection_file, *signals);
  };
  auto out = rt::block_on(io, serve());
  if (out.end != rt::TaskEnd::Finished) return std::unexpected(gantrel::task_closed_error(out.failure));
  return *out.value;
}

std::optional<std::string> run_kvr_kernel(const std::string& connection_file) {
  auto r = run_kernel(connection_file, start_kvr_backend);
  if (r) return std::nullopt;
  return gantrel::engine_error_fmt(r.error());
}

}  // namespace kavrel

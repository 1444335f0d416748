// J as a language of the kernel engine: one J session on the worker thread "j", each cell one
// j_do there with its whole printout sent as one stdout stream, interrupts through J's own entry
// on the runtime's thread, and no inspection, completion or completeness test.

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "gantrel/src/thread_worker/worker.hpp"
#include "j/bridge.hpp"
#include "kernel/kernel.hpp"
#include "kernel/runner.hpp"

namespace kavrel {

namespace {

namespace g = gantrel;
namespace rt = gantrel::rt;
using json::Value;

Value str(std::string_view s) { return Value::string(std::string(s)); }

// J needs a deep stack for deep recursion.
constexpr std::size_t J_STACK_SIZE = std::size_t{64} << 20;

// Touched only by jobs on the worker thread, the owner of the session.
struct JState {
  std::optional<JSession> session;

  void release() noexcept {
    if (!session) return;
    j_free(session->free_entry, session->instance);
    session.reset();
  }
};
using StateRef = std::shared_ptr<JState>;

using JRun = std::expected<std::string, std::string>;

std::string_view package_version() {
  std::string_view v = VERSION_LINE;  // "kavrel 0.1.22\n"
  v.remove_prefix(v.find(' ') + 1);
  v.remove_suffix(1);
  return v;
}

// "j9.6.2/j64/linux" gives "9.6.2".
std::string short_version(std::string_view text) {
  text = text.substr(0, text.find('/'));
  while (text.starts_with('j')) text.remove_prefix(1);
  return std::string(text);
}

std::string trimmed_end(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r' ||
                           text.back() == '\f' || text.back() == '\v'))
    text.pop_back();
  return text;
}

class JBackend final : public g::LanguageBackend {
 public:
  JBackend(g::InterpreterWorker worker, StateRef state, JVersionInfo version)
      : worker_(std::move(worker)), state_(std::move(state)), version_(std::move(version)) {}

  ~JBackend() override {
    // The session is freed on its own thread; a stopped worker drops the job and J with the process.
    worker_.submit([state = state_] { state->release(); });
  }

  rt::Async<g::EngineResult<g::ExecuteOutcome>> execute(g::ExecuteRequest request, g::ExecutionContext ctx) override {
    g::ExecuteOutcome out;
    out.execution_count = take_execution_count(request.store_history && !request.silent);
    auto registered = ctx.register_interrupt_handler(
        [entry = version_.interrupt_entry, instance = version_.instance]() -> g::EngineResult<void> {
          j_interrupt(entry, instance);
          return {};
        });
    if (!registered) co_return std::unexpected(registered.error());
    // The printout goes out from the worker, before the job answers, so it precedes the reply.
    auto job = [state = state_, code = std::move(request.code), ctx, silent = request.silent]() -> g::EngineResult<JRun> {
      JRun ran = state->session ? j_do(*state->session, code) : JRun(std::string());
      if (ran && !silent && !ran->empty()) {
        auto sent = ctx.send_output_blocking(g::StreamItem{"stdout", std::move(*ran)});
        if (!sent) return std::unexpected(sent.error());
      }
      return ran;
    };
    auto ran = co_await worker_.call<g::EngineResult<JRun>>(std::move(job));
    if (!ran) co_return std::unexpected(ran.error());
    if (!*ran) co_return std::unexpected(ran->error());
    if (!**ran) {
      std::string text = trimmed_end(std::move((*ran)->error()));
      out.error = g::ExecuteError{"JError", text, {text}};
    }
    co_return out;
  }

  rt::Async<g::EngineResult<void>> shutdown() override {
    auto release = [state = state_] {
      state->release();
      return true;
    };
    auto released = co_await worker_.call<bool>(std::move(release));
    worker_.shutdown();
    if (!released) co_return std::unexpected(released.error());
    co_return g::EngineResult<void>{};
  }

  g::EngineResult<g::LanguageInfo> language_info() override {
    g::LanguageInfo info;
    info.implementation = "kavrel-j";
    info.implementation_version = std::string(package_version());
    info.banner = "J " + version_.version;
    info.language_info = Value::object({{"name", str("J")},
                                        {"version", str(short_version(version_.version))},
                                        {"mimetype", str("text/x-j")},
                                        {"file_extension", str(".ijs")}});
    return info;
  }

 private:
  g::InterpreterWorker worker_;
  StateRef state_;
  JVersionInfo version_;
};

}  // namespace

rt::Async<g::EngineResult<g::Backend>> start_j_backend(std::string library, std::optional<std::string> startup) {
  auto worker = g::InterpreterWorker::start("j", J_STACK_SIZE);
  if (!worker) co_return std::unexpected(worker.error());
  auto state = std::make_shared<JState>();
  auto init = [state, library = std::move(library), startup = std::move(startup)]() -> std::optional<std::string> {
    auto opened = j_open(library);
    if (!opened) return std::move(opened.error());
    state->session = std::move(*opened);
    if (startup) {
      auto ran = j_do(*state->session, *startup);
      // J's display ends in its own line feed; the report is one line of its own.
      if (!ran) std::fputs(("startup.ijs failed: " + trimmed_end(std::move(ran.error())) + "\n").c_str(), stderr);
    }
    return std::nullopt;
  };
  auto ready = co_await worker->call<std::optional<std::string>>(std::move(init));
  if (!ready) co_return std::unexpected(ready.error());
  if (*ready) co_return std::unexpected(g::EngineError{g::EngineErrorKind::Adapter, std::move(**ready), {}});
  auto version = co_await worker->call<JVersionInfo>([state] { return j_version(*state->session); });
  if (!version) co_return std::unexpected(version.error());
  co_return g::Backend::adopt(new JBackend(std::move(*worker), std::move(state), std::move(*version)));
}

std::optional<std::string> run_j_kernel_entry(const std::string& connection_file, const std::string& library,
                                              const std::optional<std::string>& startup) {
  auto r = run_kernel(connection_file, [library, startup] { return start_j_backend(library, startup); });
  if (r) return std::nullopt;
  return gantrel::engine_error_fmt(r.error());
}

}  // namespace kavrel

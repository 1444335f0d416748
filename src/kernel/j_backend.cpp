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

// The worker's state: the session, freed on its own thread when the worker ends.
struct JState {
  JSession session;
  explicit JState(JSession s) : session(std::move(s)) {}
  JState(const JState&) = delete;
  JState& operator=(const JState&) = delete;
  ~JState() { j_free(session.free_entry, session.instance); }
};
using JWorker = g::InterpreterWorker<JState>;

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
  JBackend(JWorker worker, JVersionInfo version) : worker_(std::move(worker)), version_(std::move(version)) {}

  rt::Async<g::EngineResult<g::ExecuteOutcome>> execute(g::ExecuteRequest request, g::ExecutionContext ctx) override {
    g::ExecuteOutcome out;
    out.execution_count = take_execution_count(request.store_history && !request.silent);
    g::InterruptHandler handler = [entry = version_.interrupt_entry, instance = version_.instance]() -> g::EngineResult<void> {
      j_interrupt(entry, instance);
      return {};
    };
    auto registered = ctx.register_interrupt_handler(std::move(handler));
    if (!registered) co_return std::unexpected(registered.error());
    auto job = [code = std::move(request.code)](JState& state) { return j_do(state.session, code); };
    auto ran = co_await worker_.call<JRun>(job);
    if (!ran) co_return std::unexpected(ran.error());
    if (!*ran) {
      g::ExecuteError error;
      error.ename = "JError";
      error.evalue = trimmed_end(std::move(ran->error()));
      error.traceback.push_back(error.evalue);
      out.error = std::move(error);
    } else if (!request.silent && !(*ran)->empty()) {
      g::StreamItem piece;
      piece.name = "stdout";
      piece.text = std::move(**ran);
      g::ServiceMessage printout(std::move(piece));
      CO_TRY(co_await ctx.send_output(std::move(printout)));
    }
    co_return out;
  }

  // The worker frees J on its own thread before it answers.
  rt::Async<g::EngineResult<void>> shutdown() override { return worker_.shutdown(); }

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
  JWorker worker_;
  JVersionInfo version_;
};

}  // namespace

rt::Async<g::EngineResult<g::Backend>> start_j_backend(std::string library, std::optional<std::string> startup) {
  JWorker::InitStep init = [library = std::move(library), startup = std::move(startup)]() -> g::EngineResult<std::unique_ptr<JState>> {
    auto opened = j_open(library);
    if (!opened) return std::unexpected(g::EngineError{g::EngineErrorKind::Adapter, std::move(opened.error()), {}});
    auto state = std::make_unique<JState>(std::move(*opened));
    if (startup) {
      auto ran = j_do(state->session, *startup);
      // J's display ends in its own line feed; the report is one line of its own.
      if (!ran) std::fputs(("startup.ijs failed: " + trimmed_end(std::move(ran.error())) + "\n").c_str(), stderr);
    }
    return state;
  };
  auto worker = co_await JWorker::start("j", J_STACK_SIZE, std::move(init));
  if (!worker) co_return std::unexpected(worker.error());
  auto query = [](JState& state) { return j_version(state.session); };
  auto version = co_await worker->call<JVersionInfo>(query);
  if (!version) co_return std::unexpected(version.error());
  co_return g::Backend::adopt(new JBackend(std::move(*worker), std::move(*version)));
}

std::optional<std::string> run_j_kernel_entry(const std::string& connection_file, const std::string& library,
                                              const std::optional<std::string>& startup) {
  auto r = run_kernel(connection_file, [library, startup] { return start_j_backend(library, startup); });
  if (r) return std::nullopt;
  return gantrel::engine_error_fmt(r.error());
}

}  // namespace kavrel

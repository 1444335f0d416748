// A kernel with a scripted language, for the tests that drive the engine with Jupyter clients.
// A cell is one command per line, run on an interpreter worker as a real back end's code is:
//   print TEXT        a line on stdout
//   count             the number of cells run so far, this one included
//   result TEXT       the cell's result, as text/plain
//   stream N          N pieces "0\n" ... on stdout
//   signal N          sends the kernel process SIGINT N times
//   sleep MS          sleeps
//   block             waits until interrupted
//   input PROMPT      reads a line and prints it
//   fail NAME VALUE   a language error
//   engine            an engine error
// A cell "route open [ID]" or "route close ID" runs on the runtime instead: it asks the services
// loop for a subshell route of the client's session and prints the answer.
// Usage: scripted_kernel CONNECTION_FILE

#include <csignal>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "gantrel/src/engine/kernel.hpp"
#include "gantrel/src/thread_worker/worker.hpp"

namespace gantrel {
namespace {

// The language's state: a count of the cells run, which the "count" command prints.
struct ScriptState {
  long cells = 0;
};
using ScriptWorker = InterpreterWorker<ScriptState>;

struct Blocker {
  std::mutex mutex;
  std::condition_variable woken;
  bool interrupted = false;
};

EngineResult<ExecuteOutcome> run_cell(ScriptState& state, const std::string& code, const ExecutionContext& ctx, Blocker& blocker) {
  ExecuteOutcome out;
  ++state.cells;
  std::istringstream lines(code);
  std::string line;
  while (std::getline(lines, line)) {
    std::string word = line.substr(0, line.find(' '));
    std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : std::string();
    if (word == "print") {
      TRY(ctx.send_output_blocking(StreamItem{"stdout", rest + "\n"}));
    } else if (word == "count") {
      TRY(ctx.send_output_blocking(StreamItem{"stdout", std::to_string(state.cells) + "\n"}));
    } else if (word == "result") {
      out.data = json::Value::object({{"text/plain", json::Value::string(rest)}});
    } else if (word == "stream") {
      long n = std::stol(rest);
      for (long i = 0; i < n; ++i) TRY(ctx.send_output_blocking(StreamItem{"stdout", std::to_string(i) + "\n"}));
    } else if (word == "lines") {
      // N lines of SIZE characters each: much output in few messages.
      const std::size_t space = rest.find(' ');
      const long n = std::stol(rest.substr(0, space));
      const std::string text(std::stoul(rest.substr(space + 1)), 'x');
      for (long i = 0; i < n; ++i) TRY(ctx.send_output_blocking(StreamItem{"stdout", text + "\n"}));
    } else if (word == "signal") {
      // Ctrl-C pressed N times in a row.
      for (long i = std::stol(rest); i > 0; --i) kill(getpid(), SIGINT);
    } else if (word == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
    } else if (word == "block") {
      std::unique_lock lock(blocker.mutex);
      blocker.woken.wait(lock, [&] { return blocker.interrupted; });
      return std::unexpected(interrupted_error());
    } else if (word == "input") {
      auto text = TRY(ctx.read_input_blocking(rest, false));
      TRY(ctx.send_output_blocking(StreamItem{"stdout", text + "\n"}));
    } else if (word == "fail") {
      std::string name = rest.substr(0, rest.find(' '));
      std::string value = rest.size() > name.size() ? rest.substr(name.size() + 1) : std::string();
      out.error = ExecuteError{name, value, {name + ": " + value}};
      return out;
    } else if (word == "engine") {
      return std::unexpected(EngineError{EngineErrorKind::Adapter, "scripted engine failure", {}});
    }
  }
  return out;
}

class ScriptedBackend final : public LanguageBackend {
 public:
  explicit ScriptedBackend(ScriptWorker worker) : worker_(std::move(worker)), blocker_(std::make_shared<Blocker>()) {}

  rt::Async<EngineResult<ExecuteOutcome>> execute(ExecuteRequest request, ExecutionContext ctx) override {
    std::uint64_t count = take_execution_count(request.store_history && !request.silent);
    if (request.code.starts_with("route ")) co_return co_await route(std::move(request.code), ctx, count);
    auto blocker = blocker_;
    CO_TRY(co_await register_wake(ctx, blocker));
    auto job = [code = std::move(request.code), ctx, blocker](ScriptState& state) { return run_cell(state, code, ctx, *blocker); };
    auto ran = co_await worker_.call<EngineResult<ExecuteOutcome>>(job);
    if (!ran) co_return std::unexpected(ran.error());
    if (*ran) (*ran)->execution_count = count;
    co_return std::move(*ran);
  }

  rt::Async<EngineResult<json::Value>> complete(std::string, std::uint64_t cursor_pos) override {
    // Answered from the worker, so it waits behind a running cell.
    auto job = [cursor_pos] { return default_complete_content(cursor_pos); };
    co_return co_await worker_.call<json::Value>(job);
  }

  rt::Async<EngineResult<void>> shutdown() override { return worker_.shutdown(); }

  EngineResult<LanguageInfo> language_info() override {
    LanguageInfo info;
    info.implementation = "scripted";
    info.implementation_version = "0.1";
    info.banner = "Scripted test language";
    info.language_info = json::Value::object({{"name", json::Value::string("scripted")}, {"version", json::Value::string("0.1")},
                                              {"mimetype", json::Value::string("text/plain")},
                                              {"file_extension", json::Value::string(".txt")}});
    return info;
  }

 private:
  static rt::Async<EngineResult<ExecuteOutcome>> route(std::string code, const ExecutionContext& ctx, std::uint64_t count) {
    std::istringstream words(code.substr(6));
    std::string verb, id;
    words >> verb >> id;
    std::string answer;
    if (verb == "open") {
      std::optional<std::string> wanted;
      if (words) wanted = id;
      auto opened = co_await ctx.open_session_route(std::move(wanted));
      answer = opened ? "routed " + *opened : engine_error_fmt(opened.error());
    } else {
      auto closed = co_await ctx.close_session_route(id, false);
      answer = closed ? "closed" : engine_error_fmt(closed.error());
    }
    StreamItem piece;
    piece.name = "stdout";
    piece.text = answer + "\n";
    ServiceMessage printout(std::move(piece));
    CO_TRY(co_await ctx.send_output(std::move(printout)));
    ExecuteOutcome out;
    out.execution_count = count;
    co_return out;
  }

  // An interrupt belongs to one execution: the last one's must not end the next "block".
  static rt::Async<EngineResult<void>> register_wake(const ExecutionContext& ctx, std::shared_ptr<Blocker> blocker) {
    {
      std::lock_guard lock(blocker->mutex);
      blocker->interrupted = false;
    }
    co_return ctx.register_interrupt_handler([blocker]() -> EngineResult<void> {
      {
        std::lock_guard lock(blocker->mutex);
        blocker->interrupted = true;
      }
      blocker->woken.notify_all();
      return {};
    });
  }

  ScriptWorker worker_;
  std::shared_ptr<Blocker> blocker_;
};

}  // namespace
}  // namespace gantrel

int main(int argc, char** argv) {
  using namespace gantrel;
  if (argc != 2) {
    std::fputs("usage: scripted_kernel CONNECTION_FILE\n", stderr);
    return 2;
  }
  // Never destroyed: the detached worker may post its last result after main returns, as when
  // a shutdown interrupts a blocking cell.
  asio::io_context& io = *new asio::io_context;
  auto fail = [](const EngineError& e) {
    std::fprintf(stderr, "Kernel error: %s\n", engine_error_fmt(e).c_str());
    return 1;
  };
  auto signals = rt::SignalWatch::open(io.get_executor());
  if (!signals) return fail(signals.error());
  if (auto r = rt::install_signal_handler(SIGINT); !r) return fail(r.error());
  auto serve = [&]() -> rt::Async<EngineResult<void>> {
    ScriptWorker::InitStep init = []() -> EngineResult<std::unique_ptr<ScriptState>> { return std::make_unique<ScriptState>(); };
    auto worker = co_await ScriptWorker::start("scripted", 0, std::move(init));
    if (!worker) co_return std::unexpected(worker.error());
    Backend backend = Backend::adopt(new ScriptedBackend(std::move(*worker)));
    co_return co_await kernel_start(std::move(backend), argv[1], *signals);
  };
  auto out = rt::block_on(io, serve());
  if (out.end != rt::TaskEnd::Finished) {
    std::fprintf(stderr, "Kernel error: %s\n", out.failure.c_str());
    return 1;
  }
  if (!*out.value) return fail(out.value->error());
  return 0;
}

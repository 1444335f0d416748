/*
 * Carries one execute_request through the back end and reports how it went. The inner coroutine
 * run() publishes busy, execute_input, then the error or execute_result, sends the reply and
 * publishes idle; the code around it turns a failure of any of these steps into an error reply. An
 * error raised by the user's code is a normal outcome for run() and only marks the report as
 * failed. Silent requests skip execute_input and execute_result, but their errors are still
 * published.
 */
#include "gantrel/src/engine/execute.hpp"

#include <optional>

#include "gantrel/src/engine/replies.hpp"
#include "gantrel/src/engine/request_context.hpp"

namespace gantrel::engine {

rt::Async<EngineResult<ExecutionReport>> handle_execute_request(EngineRef e, Backend be, ClientMessage request,
                                                                std::shared_ptr<ExecutionInterrupt> interrupt) {
  auto ex = co_await asio::this_coro::executor;
  const Value& c = request.message.content;
  ExecuteRequest req;
  req.code = code_of(c);
  // Anything but an object is ignored and leaves the member's default.
  if (const Value* u = c.find("user_expressions"); u && u->is_object()) req.user_expressions = *u;
  req.silent = flag_of(c, "silent", false);
  req.store_history = flag_of(c, "store_history", true);
  req.allow_stdin = flag_of(c, "allow_stdin", true);
  ExecutionReport report;
  report.stop_on_error = flag_of(c, "stop_on_error", true);

  // Captures by reference, so it has to be awaited in this frame, while request, req and report
  // exist.
  auto run = [&]() -> rt::Async<EngineResult<void>> {
    CO_TRY(co_await publish_status(*e, request.message, "busy"));
    if (!req.silent) {
      // Announced before the code runs: with a count of 4 this is 5 when history is stored, else
      // 4. Result and reply use the count the outcome brings back.
      std::uint64_t n = be->execution_count() + (req.store_history ? 1 : 0);
      Value input = Value::object({{"code", str(req.code)}, {"execution_count", Value::unsigned_integer(n)}});
      CO_TRY(co_await publish_iopub(*e, request.message, "execute_input", std::move(input)));
    }
    std::optional<ExecutionContext> ctx;
    ctx.emplace(open_request_context(e, ex, request, req.silent, interrupt, req.allow_stdin));
    ExecutionContext for_backend(*ctx);
    // A copy is moved away, because req.silent is read again after the run.
    ExecuteRequest args = req;
    auto outcome = co_await be->execute(std::move(args), std::move(for_backend));
    // Awaited even when execute failed, and both results are checked only after the context is
    // closed. If both failed, the back end's error is the one returned.
    auto flushed = co_await language_call(*ctx);
    ctx.reset();
    if (!outcome) co_return std::unexpected(outcome.error());
    if (!flushed) co_return std::unexpected(flushed.error());
    Value content;
    if (outcome->error) {
      Value tb = Value::array();
      for (auto& line : outcome->error->traceback) tb.push(str(line));
      Value err = Value::object({{"ename", str(outcome->error->ename)}, {"evalue", str(outcome->error->evalue)}, {"traceback", tb}});
      CO_TRY(co_await publish_iopub(*e, request.message, "error", err));
      content = Value::object({{"status", str("error")}, {"execution_count", Value::unsigned_integer(outcome->execution_count)}});
      // The reply repeats ename, evalue and traceback, which is why err was not moved into the
      // publish above.
      for (auto& m : err.members) content.set(m.first, m.second);
      report.failed = true;
    } else {
      if (!req.silent && outcome->data) {
        Value result = Value::object({{"execution_count", Value::unsigned_integer(outcome->execution_count)},
                                      {"data", std::move(*outcome->data)},
                                      {"metadata", std::move(outcome->metadata)}});
        CO_TRY(co_await publish_iopub(*e, request.message, "execute_result", std::move(result)));
      }
      content = Value::object({{"status", str("ok")},
                               {"execution_count", Value::unsigned_integer(outcome->execution_count)},
                               {"user_expressions", std::move(outcome->user_expressions)},
                               {"payload", std::move(outcome->payload)}});
    }
    CO_TRY(co_await send_reply(*e, request, "execute_reply", std::move(content)));
    co_return co_await publish_status(*e, request.message, "idle");
  };
  auto done = co_await run();
  if (done) co_return report;
  // Sent for every kind of failure. Closed is then passed on to the caller, while other kinds
  // count as a failed execution.
  CO_TRY(co_await execute_error_reply(*e, request, be->execution_count(), done.error()));
  if (done.error().kind == EngineErrorKind::Closed) co_return std::unexpected(done.error());
  report.failed = true;
  co_return report;
}

}  // namespace gantrel::engine

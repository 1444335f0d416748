// KVR as a language of the kernel engine: one session on the worker thread "kavrel", cells run
// there with their output sent as it comes, inspection and completion as worker jobs, and
// is_complete from the parser alone on the runtime's thread.

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "base/utf8.hpp"
#include "cli/cli.hpp"
#include "display/display_value.hpp"
#include "display/labels.hpp"
#include "editor/glyph_entry.hpp"
#include "editor/symbol_names.hpp"
#include "error/presentation.hpp"
#include "eval/session.hpp"
#include "execution/output_events.hpp"
#include "gantrel/src/thread_worker/worker.hpp"
#include "inspection/help.hpp"
#include "inspection/inspect.hpp"
#include "inspection/names.hpp"
#include "kernel/runner.hpp"
#include "syntax/parser.hpp"
#include "syntax/source.hpp"
#include "syntax/token.hpp"

namespace kavrel {

namespace {

namespace g = gantrel;
namespace rt = gantrel::rt;
using json::Value;

Value str(std::string_view s) { return Value::string(std::string(s)); }

// The session lives on the worker thread only, from its first step to its last.
using KvrWorker = g::InterpreterWorker<Session>;

// Cuts the front through the first space and then the closing newline, so "kavrel 0.1.22\n"
// becomes "0.1.22". The line must end in exactly one newline, because the last byte is dropped
// unread. The result is a view into VERSION_LINE, so callers copy it before storing it.
std::string_view package_version() {
  std::string_view v = VERSION_LINE;  // "kavrel 0.1.22\n"
  v.remove_prefix(v.find(' ') + 1);
  v.remove_suffix(1);
  return v;
}

// Shared by failed cells, failed user expressions and internal faults. An interrupt takes the name
// Jupyter front ends know from Python; other errors keep the name of their kind. The traceback is
// a single entry holding the whole display text.
g::ExecuteError kvr_error_info(const EvalError& e) {
  g::ExecuteError out;
  out.ename = e.kind.code() == ErrorCode::Interrupt ? "KeyboardInterrupt" : std::string(e.kind.name());
  out.evalue = e.message;
  out.traceback.push_back(error_display_text(e));
  return out;
}

Value error_json(const g::ExecuteError& e) {
  Value tb = Value::array();
  for (const auto& line : e.traceback) tb.push(str(line));
  return Value::object({{"status", str("error")}, {"ename", str(e.ename)}, {"evalue", str(e.evalue)}, {"traceback", std::move(tb)}});
}

// A request's reply content; an internal fault stopping it gives the error
// reply and the session goes on serving.
template <class Answer>
Value reply_serving_faults(Answer&& answer) {
  try {
    return answer();
  } catch (const std::exception& fault) {
    return error_json(kvr_error_info(run_fault_error(fault, INPUT_NAME, "")));
  }
}

// One member per MIME type, in the bundle's order; bytes as Base64.
Value mime_bundle_json(const MimeBundle& bundle) {
  Value out = Value::object();
  for (const auto& [type, data] : bundle)
    out.set(type, data.tag == MimeData::Tag::Bytes ? str(base64_encode(data.bytes)) : str(data.text));
  return out;
}

// The first failure of a send, which also stops the run at its next interrupt check.
struct PublishError {
  std::mutex mutex;
  std::optional<g::EngineError> error;
};

// Turns one event of a run into one message: a displayed value becomes an execute_result with its
// MIME bundle, other output becomes stdout text. It returns nothing, so a failed send is reported
// through failed and flag.
void send_event(const g::ExecutionContext& ctx, PublishError& failed, const InterruptFlag& flag, std::uint64_t count,
                OutputEvent&& event) {
  g::ServiceMessage msg;
  if (event.kind == OutputKind::Display) {
    g::PublishItem p;
    p.msg_type = "execute_result";
    p.content = Value::object({{"execution_count", Value::unsigned_integer(count)}, {"data", mime_bundle_json(event.data)},
                               {"metadata", Value::object()}});
    msg = std::move(p);
  } else {
    std::string text = output_event_text(event);
    if (text.empty()) return;
    msg = g::StreamItem{"stdout", std::move(text)};
  }
  auto sent = ctx.send_output_blocking(std::move(msg));
  if (sent) return;
  {
    std::lock_guard lock(failed.mutex);
    failed.error = sent.error();
  }
  // Set after the error is stored and the lock released. The evaluator sees only an interrupt;
  // run_cell then finds the stored error and returns that in place of the interrupted result.
  flag->store(true);
}

// ⎕ reads from the front end.
class KvrInput final : public StdinAccess {
 public:
  KvrInput(g::ExecutionContext ctx, InterruptFlag flag) : ctx_(std::move(ctx)), flag_(std::move(flag)) {}

  LineResult read_line(std::string_view prompt) override {
    auto line = ctx_.read_input_blocking(std::string(prompt), false);
    if (line) return std::optional<std::string>(std::move(*line));
    if (line.error().kind == g::EngineErrorKind::Interrupted) {
      // The run's flag makes the evaluator report it as an interrupted read.
      flag_->store(true);
      return std::unexpected(StdinError(std::make_error_code(std::errc::interrupted)));
    }
    return std::unexpected(StdinError(std::make_error_code(std::errc::io_error), g::engine_error_fmt(line.error())));
  }

  InputResult read_all() override {
    return std::unexpected(StdinError(std::make_error_code(std::errc::io_error), "a notebook's input has no end"));
  }

 private:
  g::ExecutionContext ctx_;
  InterruptFlag flag_;
};

// {"text/plain": ...} of a user expression's value, {} without one.
Value expression_data(Session& s, const RunResult& r) {
  // A function gives its source and an operator its glyph; only when neither is present is the
  // value laid out with the session's display settings. A result with none of them, or with empty
  // text, gives the empty object.
  std::optional<std::string> text;
  if (r.function) text = function_to_source(*r.function);
  else if (r.op) text = operator_glyph(*r.op);
  else if (r.value) text = display_value(s.display, *r.value, false);
  if (!text || text->empty()) return Value::object();
  return Value::object({{"text/plain", str(*text)}});
}

struct CellJob {
  std::string code;
  Value user_expressions;
  bool silent = false;
  bool allow_stdin = false;
  std::uint64_t count = 0;
};

// Runs the code, then the user expressions if the code raised no error. Language errors travel
// inside the outcome; the unexpected result is kept for output that could not be sent.
g::EngineResult<g::ExecuteOutcome> run_cell(Session& s, const CellJob& job, const g::ExecutionContext& ctx,
                                            const InterruptFlag& flag) {
  // Shared, because the sink is stored as a copyable function and the mutex inside cannot be
  // copied.
  auto failed = std::make_shared<PublishError>();
  RunOptions options;
  options.interrupt = flag;
  options.echo = !job.silent;
  options.event_sink = std::make_shared<std::function<void(OutputEvent&&)>>(
      [ctx, failed, flag, count = job.count](OutputEvent&& event) { send_event(ctx, *failed, flag, count, std::move(event)); });
  if (job.allow_stdin) options.stdin_access = std::make_shared<KvrInput>(ctx, flag);
  RunResult ran =
      run_serving_faults(s, INPUT_NAME, job.code, [&] { return run_source(s, job.code, std::move(options)); });

  g::ExecuteOutcome out;
  out.execution_count = job.count;
  if (ran.error) out.error = kvr_error_info(*ran.error);
  else if (job.user_expressions.is_object()) {
    for (const auto& [name, expression] : job.user_expressions.members) {
      if (!expression.is_string()) continue;
      RunOptions quiet;
      quiet.interrupt = flag;
      // Swallows what the expression prints or displays; its value reaches the reply through
      // expression_data instead.
      quiet.event_sink = std::make_shared<std::function<void(OutputEvent&&)>>([](OutputEvent&&) {});
      RunResult r = run_serving_faults(s, INPUT_NAME, expression.text,
                                       [&] { return run_source(s, expression.text, std::move(quiet)); });
      // An interrupt ends the whole request as an error and leaves the remaining expressions
      // unrun. Any other error fills only its own entry, so with a good x and a failing y the
      // reply holds ok for x and error for y.
      if (r.error && r.error->kind.code() == ErrorCode::Interrupt) {
        out.error = kvr_error_info(*r.error);
        break;
      }
      if (r.error) {
        out.user_expressions.set(name, error_json(kvr_error_info(*r.error)));
      } else {
        Value result = Value::object({{"status", str("ok")}, {"data", expression_data(s, r)}, {"metadata", Value::object()}});
        out.user_expressions.set(name, std::move(result));
      }
    }
  }
  // A failed send outranks both a good outcome and the interrupt it caused.
  std::lock_guard lock(failed->mutex);
  if (failed->error) return std::unexpected(std::move(*failed->error));
  return out;
}

// The byte offset of a cursor counted in characters; beyond the end is the end.
std::size_t byte_offset(std::string_view code, std::uint64_t cursor) {
  // UTF-8 characters differ in length, so the walk decodes from the start: in "⍳ab" cursor 2 gives
  // 3 + 1 = 4. The final min guards against a last step that passes the end.
  std::size_t at = 0;
  for (std::uint64_t k = 0; k < cursor && at < code.size(); ++k) at += utf8_decode_at(code, at).length;
  return std::min(at, code.size());
}

// A cursor on no token and a token without a description are both successful replies with found
// false, not errors.
Value inspect_content(Session& s, const std::string& code, std::uint64_t cursor, std::uint64_t detail) {
  Value not_found = Value::object(
      {{"status", str("ok")}, {"found", Value::boolean(false)}, {"data", Value::object()}, {"metadata", Value::object()}});
  auto token = inspect_token(code, cursor);
  if (!token) return not_found;
  // A description stopped by an interrupt finds nothing.
  const SourceSpan span{make_source("<inspect>", std::string(*token)), 0, token->size()};
  auto d = describe_by_category(s, *token, span);
  if (!d || !*d) return not_found;
  const bool detailed = detail != 0;
  Value data = Value::object({{"text/plain", str(join_help_sections(**d, detailed))},
                              {"text/markdown", str(function_help_markdown(**d, detailed))}});
  return Value::object({{"status", str("ok")}, {"found", Value::boolean(true)}, {"data", std::move(data)}, {"metadata", Value::object()}});
}

// Completes either a backtick name into glyphs or a partial name into names the session knows.
// Offsets are bytes inside, while the cursor fields of the reply count characters.
Value complete_content(Session& s, const std::string& code, std::uint64_t cursor) {
  const std::size_t at = byte_offset(code, cursor);
  std::size_t start = at;
  std::vector<std::string> matches;
  if (auto tick = find_backtick_name(code, at)) {
    start = tick->start;
    for (const auto& c : glyph_candidates(tick->name)) matches.emplace_back(c.glyph);
  } else if (scan_source_text(std::string_view(code).substr(0, at))) {
    // Reached only if the text before the cursor scans; otherwise matches stays empty and the
    // replaced range has no width. For "x←abc" with cursor 5, at is byte 7 and start walks back to
    // byte 4, so the names are looked up for "abc" and the reply says 2 to 5.
    while (start > 0) {
      const std::size_t p = utf8_previous(code, start);
      if (!is_name_character(utf8_decode_at(code, p).c)) break;
      start = p;
    }
    matches = sorted_names(s, std::string_view(code).substr(start, at - start));
  }
  std::sort(matches.begin(), matches.end());
  Value list = Value::array();
  for (auto& m : matches) list.push(Value::string(std::move(m)));
  return Value::object({{"status", str("ok")},
                        {"matches", std::move(list)},
                        {"cursor_start", Value::unsigned_integer(utf8_count(std::string_view(code).substr(0, start)))},
                        {"cursor_end", Value::unsigned_integer(utf8_count(std::string_view(code).substr(0, at)))},
                        {"metadata", Value::object()}});
}

// Needs no session, so it can answer while the worker is busy with a cell.
Value is_complete_content(const std::string& code) {
  std::string_view rest = code;
  while (!rest.empty()) {
    DecodedChar d = utf8_decode_at(rest, 0);
    if (!is_whitespace_char(d.c)) break;
    rest.remove_prefix(d.length);
  }
  if (rest.starts_with("]")) return Value::object({{"status", str("complete")}});
  std::string text = code;
  ParseOutcome p = parse_source(source_new_owned("<cell>", std::move(text)));
  switch (p.status) {
    case ParseOutcome::Status::Complete:
      return Value::object({{"status", str("complete")}});
    case ParseOutcome::Status::Incomplete:
      return Value::object({{"status", str("incomplete")}, {"indent", str("    ")}});
    case ParseOutcome::Status::Invalid:
      break;
  }
  return Value::object({{"status", str("invalid")}});
}

// The outer result tells whether the worker ran the job, the inner one how the job itself ended;
// callers see either error in the same place.
template <class R>
g::EngineResult<R> flatten(g::EngineResult<g::EngineResult<R>> r) {
  if (!r) return std::unexpected(r.error());
  return std::move(*r);
}

class KvrBackend final : public g::LanguageBackend {
 public:
  explicit KvrBackend(KvrWorker worker) : worker_(std::move(worker)) {}

  // Takes the count, ties an interrupt flag to the request and queues run_cell on the worker. The
  // coroutine waits for the job without holding the runtime's thread, so an interrupt can still
  // arrive.
  rt::Async<g::EngineResult<g::ExecuteOutcome>> execute(g::ExecuteRequest request, g::ExecutionContext ctx) override {
    CellJob job;
    // A silent request is never put forward as one to store, whatever store_history says.
    job.count = take_execution_count(request.store_history && !request.silent);
    job.code = std::move(request.code);
    job.user_expressions = std::move(request.user_expressions);
    job.silent = request.silent;
    job.allow_stdin = request.allow_stdin;
    // One flag for each request, shared by the interrupt handler, the evaluator, the output sink
    // and the input reader.
    InterruptFlag flag = make_interrupt_flag();
    // Registered before the job is handed over, so there is no gap in which the job runs without a
    // handler.
    auto registered = ctx.register_interrupt_handler([flag]() -> g::EngineResult<void> {
      flag->store(true);
      return {};
    });
    if (!registered) co_return std::unexpected(registered.error());
    auto run = [job = std::move(job), ctx, flag](Session& s) { return run_cell(s, job, ctx, flag); };
    auto ran = co_await worker_.call<g::EngineResult<g::ExecuteOutcome>>(run);
    co_return flatten(std::move(ran));
  }

  rt::Async<g::EngineResult<Value>> inspect(std::string code, std::uint64_t cursor_pos, std::uint64_t detail_level) override {
    // The job owns the code, since it runs later on another thread; the session may be touched
    // only there.
    auto job = [code = std::move(code), cursor_pos, detail_level](Session& s) {
      return reply_serving_faults([&] { return inspect_content(s, code, cursor_pos, detail_level); });
    };
    co_return co_await worker_.call<Value>(job);
  }

  rt::Async<g::EngineResult<Value>> complete(std::string code, std::uint64_t cursor_pos) override {
    auto job = [code = std::move(code), cursor_pos](Session& s) {
      return reply_serving_faults([&] { return complete_content(s, code, cursor_pos); });
    };
    co_return co_await worker_.call<Value>(job);
  }

  rt::Async<g::EngineResult<Value>> is_complete(std::string code) override {
    co_return reply_serving_faults([&] { return is_complete_content(code); });
  }

  // The session goes on its own thread, before the process may exit.
  rt::Async<g::EngineResult<void>> shutdown() override { return worker_.shutdown(); }

  g::EngineResult<g::LanguageInfo> language_info() override {
    g::LanguageInfo info;
    info.implementation = "kavrel";
    info.implementation_version = std::string(package_version());
    info.banner = "Kavrel — an array programming language written with glyphs";
    info.language_info = Value::object({{"name", str("kvr")},
                                        {"version", str(package_version())},
                                        {"mimetype", str("text/apl")},
                                        {"file_extension", str(".kvr")},
                                        {"codemirror_mode", str("apl")}});
    return info;
  }

 private:
  KvrWorker worker_;
};

}  // namespace

// The session is built inside the worker's own start step, on the thread that will use it. A
// failure there comes back as the worker's error and no backend is made.
rt::Async<g::EngineResult<g::Backend>> start_kvr_backend() {
  KvrWorker::InitStep init = []() -> g::EngineResult<std::unique_ptr<Session>> { return session_new_terminal(); };
  auto worker = co_await KvrWorker::start("kavrel", 0, std::move(init));
  if (!worker) co_return std::unexpected(worker.error());
  co_return g::Backend::adopt(new KvrBackend(std::move(*worker)));
}

}  // namespace kavrel

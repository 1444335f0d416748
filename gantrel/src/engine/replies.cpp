/*
 * Builds the messages that answer a request and sends them along two paths: replies go to the peer
 * the request came from, while status, error and other broadcasts go through the engine's
 * publisher. publish_iopub and send_reply assemble the message during the call and hand owned
 * values to a small coroutine that does the sending. The error paths share error_answer, which
 * keeps the order busy, IOPub error, reply and leaves idle to its callers. The functions at the
 * end touch no connection: they work out reply types, missing fields and error contents from their
 * arguments.
 */
#include "gantrel/src/engine/replies.hpp"

#include "base/posix_io.hpp"

namespace gantrel {

namespace engine {

namespace {

// The builders below are plain functions that hand named values to the coroutines: g++ 12
// destroys an aggregate temporary given to a coroutine inside co_await twice.
rt::Async<EngineResult<void>> publish_message(Publisher publisher, JupyterMessage msg) {
  co_return co_await iopub_send(publisher, msg);
}

// A reply that cannot be delivered never fails the caller: a closed route is dropped, any other
// failure is one line on standard error.
rt::Async<EngineResult<void>> deliver_reply(PeerHandle peer, std::vector<Bytes> frames) {
  auto sent = co_await send_to_peer(peer, std::move(frames));
  if (!sent && sent.error().kind != EngineErrorKind::Closed)
    (void)kavrel::write_all(2, "reply to disconnected client failed: " + engine_error_fmt(sent.error()) + "\n");
  co_return EngineResult<void>{};
}

// The error answer of a request: busy and IOPub error only for an execute_request, and only when
// the caller has not published busy already.
rt::Async<EngineResult<void>> error_answer(const Engine& e, const ClientMessage& request, std::uint64_t count, std::string ename,
                                           std::string evalue, bool with_busy) {
  std::string type(header_msg_type(request.message));
  bool execute = type == "execute_request";
  // The count reaches the client only for an execute_request; error_reply_content ignores it for
  // other types.
  Value content = error_reply_content(type, count, std::move(ename), std::move(evalue));
  if (execute && with_busy) CO_TRY(co_await publish_status(e, request.message, "busy"));
  // Passes a copy, because the reply below moves the same object; the IOPub error and the reply
  // therefore carry the same members.
  if (execute) CO_TRY(co_await publish_iopub(e, request.message, "error", content));
  // A type without the "_request" ending has no reply type, so its failure is only logged. The
  // evalue lookup there cannot come back null, since error_reply_content sets that member for
  // every type.
  if (is_request_type(type)) {
    CO_TRY(co_await send_reply(e, request, reply_type_for(type), std::move(content)));
  } else {
    (void)kavrel::write_all(2, type + " failed: " + content.find("evalue")->text + "\n");
  }
  co_return EngineResult<void>{};
}

}  // namespace

// Not a coroutine itself: the message is built before this returns, and publish_message keeps it
// by value in its own frame while the send is suspended.
rt::Async<EngineResult<void>> publish_iopub(const Engine& e, const JupyterMessage& parent, std::string_view msg_type,
                                            Value content) {
  JupyterMessage msg = message_new(*e.wire, msg_type, std::move(content), &parent);
  return publish_message(e.publisher, std::move(msg));
}

rt::Async<EngineResult<void>> publish_status(const Engine& e, const JupyterMessage& parent, std::string_view state) {
  Value content = Value::object({{"execution_state", str(state)}});
  return publish_iopub(e, parent, "status", std::move(content));
}

// Encoding happens during the call, and the coroutine gets its own peer handle and frames, so a
// suspended send does not reach back into the request.
rt::Async<EngineResult<void>> send_reply(const Engine& e, const ClientMessage& request, std::string_view msg_type, Value content) {
  JupyterMessage reply = message_new_for(*e.wire, request.message, msg_type, std::move(content));
  std::vector<Bytes> frames = encode_message(*e.wire, reply);
  PeerHandle peer = request.peer;
  return deliver_reply(std::move(peer), std::move(frames));
}

// The bare suffix "_request" passes too, as it is exactly 8 characters long.
bool is_request_type(std::string_view t) { return t.size() >= 8 && t.ends_with("_request"); }

// Types that are no request are dropped without a word. An execute_reply sent from here carries
// the count 0.
rt::Async<EngineResult<void>> reply_with_error(const Engine& e, const ClientMessage& request, std::string ename, std::string evalue) {
  if (!is_request_type(header_msg_type(request.message))) co_return EngineResult<void>{};
  CO_TRY(co_await error_answer(e, request, 0, std::move(ename), std::move(evalue), true));
  // Closes the busy that error_answer published under the same condition; without it a client
  // would go on showing the kernel as busy.
  if (header_msg_type(request.message) == "execute_request") CO_TRY(co_await publish_status(e, request.message, "idle"));
  co_return EngineResult<void>{};
}

// Tells error_answer not to publish busy again, then publishes idle for every type, because the
// earlier busy was not limited to executions.
rt::Async<EngineResult<void>> execute_error_reply(const Engine& e, const ClientMessage& request, std::uint64_t count,
                                                  const EngineError& error) {
  std::string ename = error.kind == EngineErrorKind::Interrupted ? "KeyboardInterrupt" : "KernelError";
  CO_TRY(co_await error_answer(e, request, count, std::move(ename), engine_error_fmt(error), false));
  co_return co_await publish_status(e, request.message, "idle");
}

// Joins the names with commas, so code and cursor_pos give "missing required fields: code,
// cursor_pos". An empty list would still send an error, so callers test for that first.
rt::Async<EngineResult<void>> check_required_fields(const Engine& e, const ClientMessage& request, std::uint64_t count,
                                                    const std::vector<std::string>& missing) {
  std::string evalue = "missing required fields: ";
  for (std::size_t i = 0; i < missing.size(); ++i) evalue += (i ? ", " : "") + missing[i];
  CO_TRY(co_await error_answer(e, request, count, "MissingField", std::move(evalue), true));
  if (header_msg_type(request.message) == "execute_request") CO_TRY(co_await publish_status(e, request.message, "idle"));
  co_return EngineResult<void>{};
}

// The request never ran, so its busy is published here, just before the reply, and no error goes
// out on IOPub.
rt::Async<EngineResult<void>> reply_aborted(const Engine& e, const ClientMessage& request, std::uint64_t count) {
  CO_TRY(co_await publish_status(e, request.message, "busy"));
  Value content = Value::object({{"status", str("aborted")},
                                 {"execution_count", Value::unsigned_integer(count)},
                                 {"user_expressions", Value::object()},
                                 {"payload", Value::array()}});
  CO_TRY(co_await send_reply(e, request, "execute_reply", std::move(content)));
  co_return co_await publish_status(e, request.message, "idle");
}

}  // namespace engine

using engine::str;
using json::Value;

// Copies the text between hits and swaps each hit. For "execute_request" the hit is at 7,
// "execute_reply" is built, and the search resumes at 15, the end. A type without a hit comes back
// unchanged.
std::string reply_type_for(std::string_view msg_type) {
  constexpr std::string_view from = "_request";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    std::size_t hit = msg_type.find(from, at);
    if (hit == std::string_view::npos) break;
    out.append(msg_type.substr(at, hit - at)).append("_reply");
    at = hit + from.size();
  }
  return out.append(msg_type.substr(at));
}

// Tests presence, not the kind of value. An inspect_request holding just code yields
// {"cursor_pos"}; a type not listed here requires nothing and yields an empty list.
std::vector<std::string> required_fields_for(std::string_view msg_type, const json::Value& content) {
  std::vector<std::string_view> wanted;
  if (msg_type == "execute_request" || msg_type == "is_complete_request") wanted = {"code"};
  else if (msg_type == "complete_request" || msg_type == "inspect_request") wanted = {"code", "cursor_pos"};
  else if (msg_type == "history_request") wanted = {"hist_access_type"};
  std::vector<std::string> missing;
  for (auto name : wanted)
    if (!content.find(name)) missing.emplace_back(name);
  return missing;
}

json::Value error_reply_content(std::string_view msg_type, std::uint64_t execution_count, std::string ename, std::string evalue) {
  Value c = Value::object({{"status", str("error")},
                           {"ename", Value::string(std::move(ename))},
                           {"evalue", Value::string(std::move(evalue))},
                           {"traceback", Value::array()}});
  if (msg_type == "execute_request") {
    c.set("execution_count", Value::unsigned_integer(execution_count));
    c.set("user_expressions", Value::object());
    c.set("payload", Value::array());
  } else if (msg_type == "complete_request") {
    c.set("matches", Value::array());
    c.set("cursor_start", Value::unsigned_integer(0));
    c.set("cursor_end", Value::unsigned_integer(0));
    c.set("metadata", Value::object());
  } else if (msg_type == "inspect_request") {
    c.set("found", Value::boolean(false));
    c.set("data", Value::object());
    c.set("metadata", Value::object());
  } else if (msg_type == "history_request") {
    c.set("history", Value::array());
  } else if (msg_type == "is_complete_request") {
    c.set("indent", str(""));
  }
  return c;
}

}  // namespace gantrel

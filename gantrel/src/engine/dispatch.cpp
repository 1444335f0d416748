/*
 * Answers one shell request, chosen by its message type in a chain of tests whose order matters.
 * Missing required fields are dealt with first, then comm messages, then anything that is not a
 * request is dropped; what remains gets a reply. The boolean result tells the caller whether to
 * stop, and only shutdown_request makes it true. A back end error is not turned into a reply here
 * but returned to the caller.
 */
#include "gantrel/src/engine/dispatch.hpp"

#include "gantrel/src/engine/replies.hpp"
#include "gantrel/src/engine/request_context.hpp"

namespace gantrel::engine {

rt::Async<EngineResult<bool>> dispatch_shell_request(EngineRef e, Backend be, ClientMessage request) {
  auto ex = co_await asio::this_coro::executor;
  std::string type(header_msg_type(request.message));
  // Refers into request, which this coroutine owns by value, so it holds across the awaits.
  // Content meant for the back end is copied first, because send_reply still needs the request.
  const Value& c = request.message.content;
  auto missing = required_fields_for(type, c);
  if (!missing.empty()) {
    CO_TRY(co_await check_required_fields(*e, request, be->execution_count(), missing));
    co_return false;
  }
  if (type == "comm_open" || type == "comm_msg" || type == "comm_close") {
    // The back end gets its own copy of the context; this one is kept because language_call needs
    // it after ignore has returned. The two false arguments are the silent and allow_stdin
    // positions, as handle_execute_request fills them.
    ExecutionContext ctx = open_request_context(e, ex, request, false, std::make_shared<ExecutionInterrupt>(), false);
    ExecutionContext for_backend(ctx);
    Value content = c;
    CO_TRY(co_await be->ignore(type, std::move(content), request.message.buffers, std::move(for_backend)));
    CO_TRY(co_await language_call(ctx));
    co_return false;
  }
  if (!is_request_type(type)) co_return false;

  // The requests that do work in the back end, between busy and idle.
  auto work = [&]() -> rt::Async<EngineResult<Value>> {
    if (type == "kernel_info_request") {
      auto info = be->language_info();
      if (!info) co_return std::unexpected(info.error());
      Value features = Value::array();
      if (e->subshells_enabled) features.push(str("kernel subshells"));
      co_return Value::object({{"status", str("ok")},
                               {"protocol_version", str("5.3")},
                               {"implementation", str(info->implementation)},
                               {"implementation_version", str(info->implementation_version)},
                               {"banner", str(info->banner)},
                               {"language_info", info->language_info},
                               {"help_links", Value::array()},
                               {"debugger", Value::boolean(false)},
                               {"supported_features", std::move(features)}});
    }
    // A cursor_pos that is absent or no unsigned integer counts as 0.
    if (type == "complete_request") co_return co_await be->complete(code_of(c), u64_of(c, "cursor_pos"));
    if (type == "inspect_request") co_return co_await be->inspect(code_of(c), u64_of(c, "cursor_pos"), u64_of(c, "detail_level"));
    if (type == "is_complete_request") co_return co_await be->is_complete(code_of(c));
    // Reached by elimination, without a test for history_request. A type added to the list below
    // without its own branch in this lambda would end up as a history call.
    Value content = c;
    co_return co_await be->history(std::move(content));
  };
  if (type == "kernel_info_request" || type == "complete_request" || type == "inspect_request" || type == "is_complete_request" ||
      type == "history_request") {
    CO_TRY(co_await publish_status(*e, request.message, "busy"));
    auto content = co_await work();
    if (!content) co_return std::unexpected(content.error());
    CO_TRY(co_await send_reply(*e, request, reply_type_for(type), std::move(*content)));
    CO_TRY(co_await publish_status(*e, request.message, "idle"));
    co_return false;
  }
  if (type == "comm_info_request") {
    Value content = c;
    auto info = co_await be->comm_info(std::move(content));
    if (!info) co_return std::unexpected(info.error());
    CO_TRY(co_await send_reply(*e, request, "comm_info_reply", std::move(*info)));
    co_return false;
  }
  if (type == "connect_request") {
    // The ports object is the one kernel_start built from the connection file.
    CO_TRY(co_await send_reply(*e, request, "connect_reply", e->ports));
    co_return false;
  }
  if (type == "shutdown_request") {
    Value content = Value::object({{"status", str("ok")}, {"restart", Value::boolean(flag_of(c, "restart", false))}});
    // The reply goes out before true is returned, since the caller takes true as the end.
    CO_TRY(co_await send_reply(*e, request, "shutdown_reply", std::move(content)));
    co_return true;
  }
  // Request types without a branch above get a bare ok under their own reply name.
  CO_TRY(co_await send_reply(*e, request, reply_type_for(type), status_ok()));
  co_return false;
}

}  // namespace gantrel::engine

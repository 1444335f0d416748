#pragma once
// Replies on the request's own connection, status and other IOPub messages with the request as
// parent, and the error answers of requests the engine could not carry out.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gantrel/src/engine/engine.hpp"

namespace gantrel::engine {

rt::Async<EngineResult<void>> publish_iopub(const Engine& e, const JupyterMessage& parent, std::string_view msg_type,
                                            Value content);
rt::Async<EngineResult<void>> publish_status(const Engine& e, const JupyterMessage& parent, std::string_view state);
// Never fails for a client that cannot be reached; only an encoding failure is returned.
rt::Async<EngineResult<void>> send_reply(const Engine& e, const ClientMessage& request, std::string_view msg_type, Value content);

bool is_request_type(std::string_view t);

// A request that failed before any shell service took it.
rt::Async<EngineResult<void>> reply_with_error(const Engine& e, const ClientMessage& request, std::string ename, std::string evalue);
// An engine failure after busy was published.
rt::Async<EngineResult<void>> execute_error_reply(const Engine& e, const ClientMessage& request, std::uint64_t count,
                                                  const EngineError& error);
rt::Async<EngineResult<void>> check_required_fields(const Engine& e, const ClientMessage& request, std::uint64_t count,
                                                    const std::vector<std::string>& missing);
rt::Async<EngineResult<void>> reply_aborted(const Engine& e, const ClientMessage& request, std::uint64_t count);

}  // namespace gantrel::engine

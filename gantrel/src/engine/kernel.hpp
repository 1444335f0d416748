#pragma once
// The kernel engine: from a decoded request to its reply and its output on IOPub, for any
// language back end. kernel_start binds the connection file's endpoints and serves until the
// kernel is told to stop.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gantrel/src/language/backend.hpp"
#include "gantrel/src/runtime/signals.hpp"
#include "gantrel/src/transport/iopub.hpp"
#include "gantrel/src/transport/stdin.hpp"

namespace gantrel {

// Serves until SIGTERM, an answered shutdown_request or the end of the main shell service.
// `signals` gives the interrupts (SIGINT, installed by the caller) and the terminations (SIGTERM,
// installed here at the first wait).
rt::Async<EngineResult<void>> kernel_start(Backend backend, std::string connection_file, rt::SignalWatch& signals);

// Runs of one stream name next to each other become one piece; nothing else moves.
std::vector<ServiceMessage> join_stream_runs(std::vector<ServiceMessage> batch);
// Every "_request" becomes "_reply", left to right.
std::string reply_type_for(std::string_view msg_type);
// The content fields a request of this type lacks, in the type's order.
std::vector<std::string> required_fields_for(std::string_view msg_type, const json::Value& content);
// {"status": "error", ename, evalue, "traceback": []} and the members the type's reply needs.
json::Value error_reply_content(std::string_view msg_type, std::uint64_t execution_count, std::string ename, std::string evalue);

}  // namespace gantrel

#pragma once
// An execute_request from busy to idle: the back end runs the code inside a request context, and
// the outcome becomes the error or result on IOPub and the execute_reply.

#include <memory>

#include "gantrel/src/engine/engine.hpp"

namespace gantrel::engine {

struct ExecutionReport {
  bool failed = false;
  bool stop_on_error = true;
};

rt::Async<EngineResult<ExecutionReport>> handle_execute_request(EngineRef e, Backend be, ClientMessage request,
                                                                std::shared_ptr<ExecutionInterrupt> interrupt);

}  // namespace gantrel::engine

#pragma once
// A request's context: the queue through which the back end sends output and asks for input,
// and the service task that publishes what comes through it, in order.

#include <memory>

#include "gantrel/src/engine/engine.hpp"

namespace gantrel::engine {

// Opens a request's context and starts the task that publishes its output; an error that ends
// that task goes to the services loop.
// Input can be asked only of a client with an identity, and only when it did not refuse.
ExecutionContext open_request_context(const EngineRef& e, const rt::Executor& ex, const ClientMessage& request, bool silent,
                                      std::shared_ptr<ExecutionInterrupt> interrupt, bool allow_stdin);

}  // namespace gantrel::engine

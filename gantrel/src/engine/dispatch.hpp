#pragma once
// The shell requests other than execute_request, answered as they come.

#include "gantrel/src/engine/engine.hpp"

namespace gantrel::engine {

// True once a shutdown_request has been answered.
rt::Async<EngineResult<bool>> dispatch_shell_request(EngineRef e, Backend be, ClientMessage request);

}  // namespace gantrel::engine

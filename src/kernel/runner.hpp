// The kernel runner, written once over the language: a factory starts the back end on the
// runner's runtime, and the engine serves it.
#pragma once

#include <functional>
#include <string>

#include "gantrel/src/engine/kernel.hpp"

namespace kavrel {

using BackendFactory = std::function<gantrel::rt::Async<gantrel::EngineResult<gantrel::Backend>>()>;

// Blocks the calling thread for the kernel's whole life, on a runtime of its own.
gantrel::EngineResult<void> run_kernel(const std::string& connection_file, BackendFactory factory);

// KVR's factory: the worker thread "kavrel" with one session built on it.
gantrel::rt::Async<gantrel::EngineResult<gantrel::Backend>> start_kvr_backend();

}  // namespace kavrel

// The kernel runner, written once over the language: a factory starts the back end on the
// runner's runtime, and the engine serves it.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "gantrel/src/engine/kernel.hpp"

namespace kavrel {

using BackendFactory = std::function<gantrel::rt::Async<gantrel::EngineResult<gantrel::Backend>>()>;

// Blocks the calling thread for the kernel's whole life, on a runtime of its own.
gantrel::EngineResult<void> run_kernel(const std::string& connection_file, BackendFactory factory);

// KVR's factory: the worker thread "kavrel" with one session built on it.
gantrel::rt::Async<gantrel::EngineResult<gantrel::Backend>> start_kvr_backend();

// J's factory: the worker thread "j" with a 64 MiB stack, J opened on it, the startup sentence
// run and the version asked before anything is bound.
gantrel::rt::Async<gantrel::EngineResult<gantrel::Backend>> start_j_backend(std::string library,
                                                                          std::optional<std::string> startup);

}  // namespace kavrel

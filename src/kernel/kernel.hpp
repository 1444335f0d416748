// The KVR Jupyter kernel, as the command line starts it: `kvr --kernel -f CONNECTION_FILE`.
#pragma once

#include <optional>
#include <string>

namespace kavrel {

// Serves the kernel described by the connection file until it is told to stop; nothing on a
// clean end, else the error's display text.
std::optional<std::string> run_kvr_kernel(const std::string& connection_file);

}  // namespace kavrel

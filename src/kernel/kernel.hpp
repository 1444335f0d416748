// The KVR Jupyter kernel, as the command line starts it: `kvr --kernel -f CONNECTION_FILE`.
#pragma once

#include <optional>
#include <string>

namespace kavrel {

// Serves the kernel described by the connection file until it is told to stop; nothing on a
// clean end, else the error's display text.
std::optional<std::string> run_kvr_kernel(const std::string& connection_file);

// The J kernel: J's shared library at `library`, the startup sentence run before serving.
std::optional<std::string> run_j_kernel_entry(const std::string& connection_file, const std::string& library,
                                              const std::optional<std::string>& startup);

}  // namespace kavrel

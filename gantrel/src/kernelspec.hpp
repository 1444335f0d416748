#pragma once
// Installs a kernelspec: a directory named after the kernel, holding the kernel.json that tells
// Jupyter front ends how to start it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gantrel/src/error.hpp"
#include "json/json.hpp"

namespace gantrel {

// The user's Jupyter data directory; Unavailable "no home directory" without one.
EngineResult<std::filesystem::path> jupyter_data_dir();

// PREFIX/share/jupyter/kernels with a prefix (the environment is not read), else the user's.
EngineResult<std::filesystem::path> kernels_dir(const std::optional<std::filesystem::path>& prefix);

// The kernel's directory, emptied of whatever stood there and created afresh. A name that is not
// one plain directory name is refused before the disk is touched.
EngineResult<std::filesystem::path> prepare_kernel_dir(std::string_view name,
                                                       const std::optional<std::filesystem::path>& prefix);

// Writes kernel.json with argv, display_name and language first, then the members of `extra`
// in their order (an extra key among the first three replaces that value in its place).
// Returns the kernel's directory.
EngineResult<std::filesystem::path> write_kernelspec(std::string_view name, const std::vector<std::string>& argv,
                                                     std::string_view display_name, std::string_view language,
                                                     const kavrel::json::Value& extra,
                                                     const std::optional<std::filesystem::path>& prefix);

}  // namespace gantrel

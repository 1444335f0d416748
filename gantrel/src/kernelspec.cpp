#include "gantrel/src/kernelspec.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "base/posix_io.hpp"

namespace gantrel {

namespace fs = std::filesystem;
namespace json = kavrel::json;

namespace {

const char* env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// A NUL would end the name at the system call: "\0" alone would name the kernels directory.
bool plain_directory_name(std::string_view name) {
  constexpr std::string_view separators("/\0", 2);
  return !name.empty() && name != "." && name != ".." && name.find_first_of(separators) == std::string_view::npos;
}

// Creates or truncates; the whole text goes out or the error says why.
EngineResult<void> write_file(const fs::path& path, std::string_view text) {
  const int fd = kavrel::open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return std::unexpected(io_error(errno));
  if (std::error_code ec = kavrel::write_all(fd, text)) {
    ::close(fd);
    return std::unexpected(io_error(ec));
  }
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(io_error(errno));
  return {};
}

}  // namespace

// HOME/Library/Jupyter is where Jupyter looks on macOS only; elsewhere we follow Jupyter's own
// Linux search (JUPYTER_DATA_DIR, then XDG_DATA_HOME/jupyter, then HOME/.local/share/jupyter),
// or front ends would never find the kernel.
EngineResult<fs::path> jupyter_data_dir() {
  if (const char* dir = env_nonempty("JUPYTER_DATA_DIR")) return fs::path(dir);
#ifdef __APPLE__
  if (const char* home = env_nonempty("HOME")) return fs::path(home) / "Library" / "Jupyter";
#else
  if (const char* xdg = env_nonempty("XDG_DATA_HOME")) return fs::path(xdg) / "jupyter";
  if (const char* home = env_nonempty("HOME")) return fs::path(home) / ".local" / "share" / "jupyter";
#endif
  return std::unexpected(EngineError{EngineErrorKind::Unavailable, "no home directory", nullptr});
}

EngineResult<fs::path> kernels_dir(const std::optional<fs::path>& prefix) {
  if (prefix) return *prefix / "share" / "jupyter" / "kernels";
  return TRY(jupyter_data_dir()) / "kernels";
}

EngineResult<fs::path> prepare_kernel_dir(std::string_view name, const std::optional<fs::path>& prefix) {
  fs::path dir = TRY(kernels_dir(prefix));
  if (!plain_directory_name(name))
    return std::unexpected(
        EngineError{EngineErrorKind::InvalidInput, "invalid kernel name: " + std::string(name), nullptr});
  dir /= name;

  std::error_code ec;
  // A link is removed itself, dangling or not, never what it points to; a non-directory of that
  // name is not ours to delete.
  fs::file_status st = fs::symlink_status(dir, ec);
  if (ec && st.type() != fs::file_type::not_found) return std::unexpected(io_error(ec));
  if (fs::is_symlink(st)) {
    fs::remove(dir, ec);
    if (ec) return std::unexpected(io_error(ec));
  } else if (fs::is_directory(st)) {
    fs::remove_all(dir, ec);
    if (ec) return std::unexpected(io_error(ec));
  } else if (fs::exists(st)) {
    return std::unexpected(io_error(ENOTDIR));
  }

  fs::create_directories(dir, ec); // 0777 before the umask
  if (ec) return std::unexpected(io_error(ec));
  return dir;
}

EngineResult<fs::path> write_kernelspec(std::string_view name, const std::vector<std::string>& argv,
                                        std::string_view display_name, std::string_view language,
                                        const json::Value& extra, const std::optional<fs::path>& prefix) {
  fs::path dir = TRY(prepare_kernel_dir(name, prefix));

  json::Value args = json::Value::array();
  for (const auto& a : argv) args.push(json::Value::string(a));
  json::Value spec = json::Value::object();
  spec.set("argv", std::move(args));
  spec.set("display_name", json::Value::string(std::string(display_name)));
  spec.set("language", json::Value::string(std::string(language)));
  for (const auto& [key, value] : extra.members) spec.set(key, value);

  // The writer cannot fail: every Value renders.
  TRY(write_file(dir / "kernel.json", json::write_indented(spec)));
  return dir;
}

}  // namespace gantrel

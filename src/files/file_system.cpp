/*
 * Carries out the file-system functions of the language: tables of metadata, directory listings,
 * copying, renaming, removing and making directories, and creating files and directories under
 * fresh names. A path is resolved for the system calls, while tables show the text as given.
 * Listing and tree copies share walk_tree, which hands each entry to a visitor along with the open
 * directory holding it; removal keeps its own stack of open directories. Rows are built in the
 * order of METADATA_COLUMNS and turned into columns by metadata_table. Walks and copies check for
 * an interrupt as they go, and so can stop part way.
 */
#include "files/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <functional>
#include <map>

#include "array/list_walks.hpp"
#include "base/path_text.hpp"
#include "base/platform.hpp"
#include "base/posix_io.hpp"
#include "base/utf8.hpp"
#include "call/context.hpp"
#include "eval/modules.hpp"
#include "execution/output_events.hpp"
#include "files/descriptor.hpp"
#include "files/glob.hpp"
#include "files/paths.hpp"
#include "keyed/field_columns.hpp"

namespace kavrel {

namespace {

constexpr const char* PATH_MUST_BE_TEXT = "a path must be text";
constexpr const char* INVALID_TABLE = "invalid table of entries";
constexpr const char* INVALID_GLOB = "invalid glob: ";
constexpr const char* NOT_REGULAR = "not a regular file";
constexpr const char* PREFIX_NOT_NAME = "a name prefix can't hold \"/\" or NUL";
constexpr const char* TOO_MANY_NAMES = "too many temporary files exist";
constexpr std::string_view READDIR_OPTIONS[] = {"glob", "recurse"};
constexpr std::string_view REMOVE_OPTIONS[] = {"recurse"};
constexpr std::string_view MKDIR_OPTIONS[] = {"unique", "prefix"};
constexpr size_t COPY_CHUNK = size_t(1) << 20;
constexpr uint32_t UNIQUE_ATTEMPTS = 65'536;
// unique_name scales by 62, the length of this text; the two must change together.
constexpr std::string_view NAME_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr unsigned STATX_FACTS = STATX_BASIC_STATS | STATX_BTIME;

Result<Text> path_text(const Item& v, const CallContext& ctx) { return expect_text(v, ctx); }

// A double can't keep every nanosecond: between 2^30 and 2^31 seconds its neighbours lie about
// 2.4e-7 apart.
double moment(const struct statx_timestamp& t) { return double(t.tv_sec) + double(t.tv_nsec) * 1e-9; }

const char* kind_of(uint32_t mode) {
  if (S_ISDIR(mode)) return "dir";
  if (S_ISREG(mode)) return "file";
  if (S_ISLNK(mode)) return "symlink";
  return "other";
}

std::string link_target(int dirfd, const char* name) {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(dirfd, name, buf.data(), buf.size());
    if (n < 0) return {};
    // readlinkat cuts a long target without saying so, so a full buffer counts as cut: a target of
    // 256 bytes is read again with 512.
    if (size_t(n) < buf.size()) {
      buf.resize(size_t(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The user database's name of the ID; empty when it has none.
std::string user_name(uid_t uid) {
  // Kept per thread, so no lock is needed. IDs without a name are kept too, as empty texts, and a
  // later change to the user database goes unseen for an ID already kept.
  thread_local std::map<uid_t, std::string> known;
  if (auto it = known.find(uid); it != known.end()) return it->second;
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buf(size_t(hint > 0 ? hint : 1024), '\0');
  struct passwd pw{}, *found = nullptr;
  int rc;
  while ((rc = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found)) == ERANGE) buf.resize(buf.size() * 2);
  std::string name = rc == 0 && found ? utf8_lossy_subparts(found->pw_name) : std::string();
  if (known.size() < 4096) known.emplace(uid, name);
  return name;
}

// The row of the entry `name` of the directory `dirfd` (AT_FDCWD: a path).
std::vector<Item> metadata_row_at(int dirfd, const char* name, std::string_view show) {
  // own describes the entry itself, led what it leads to after following links.
  struct statx own{}, led{};
  const bool own_ok = ::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_FACTS, &own) == 0;
  // Only a link leads elsewhere: anything else is its own destination.
  bool led_ok;
  if (own_ok && !S_ISLNK(own.stx_mode)) {
    led = own;
    led_ok = true;
  } else {
    led_ok = ::statx(dirfd, name, 0, STATX_FACTS, &led) == 0;
  }
  // A link that leads nowhere is described by its own facts; with neither, the row still comes
  // out, with kind "none", zeros and NaN times.
  const struct statx* facts = led_ok ? &led : own_ok ? &own : nullptr;
  std::string kind = "none";
  if (led_ok) kind = own_ok && S_ISLNK(own.stx_mode) ? "symlink" : kind_of(led.stx_mode);
  else if (own_ok) kind = kind_of(own.stx_mode);
  const std::string shown_name = split_path(show).name;
  const double nan = std::nan("");
  // Asks the kernel for the process's real user and follows links, so a broken link gets three
  // times false.
  auto access = [&](int how) { return Item::boolean(::faccessat(dirfd, name, how, 0) == 0); };
  // metadata_table pairs cells with columns by position, so the pushes below must keep the order
  // of METADATA_COLUMNS.
  std::vector<Item> row;
  row.reserve(METADATA_COLUMNS.size());
  row.push_back(system_text_item(show));
  row.push_back(system_text_item(shown_name));
  row.push_back(char_vector_of_text(kind));
  row.push_back(system_text_item(own_ok && S_ISLNK(own.stx_mode) ? link_target(dirfd, name) : std::string()));
  row.push_back(Item::real(facts ? double(facts->stx_size) : 0.0));
  row.push_back(Item::real(facts ? moment(facts->stx_mtime) : nan));
  row.push_back(Item::real(facts ? moment(facts->stx_atime) : nan));
  // Not every file system records a birth time; the mask tells whether the field was filled.
  row.push_back(Item::real(facts && (facts->stx_mask & STATX_BTIME) ? moment(facts->stx_btime) : nan));
  row.push_back(Item::boolean(facts && (facts->stx_mode & 0222) == 0));
  row.push_back(Item::boolean(shown_name.starts_with('.')));
  row.push_back(access(R_OK));
  row.push_back(access(W_OK));
  row.push_back(access(X_OK));
  row.push_back(Item::real(facts ? double(facts->stx_uid) : 0.0));
  // The whole mode, type bits included: a regular file with 0644 gives 0100644, that is 33188.
  row.push_back(Item::real(facts ? double(facts->stx_mode) : 0.0));
  row.push_back(system_text_item(facts ? user_name(facts->stx_uid) : std::string()));
  return row;
}

// ---- walks

struct WalkEntry {
  std::string rel;   // relative to the root, "/" separated; empty for the root
  // Borrowed from the walk like name: a visitor may use both during its call and must not close
  // the descriptor.
  int dirfd;         // the directory holding it (AT_FDCWD for the root)
  const char* name;  // its name there (the root's path for the root)
  bool is_dir;       // not following a link
};

struct WalkOptions {
  bool include_root = false;
  bool recurse = false;
};

using WalkFailure = std::function<EvalError(WalkError)>;

struct DirectoryName {
  std::string name;
  unsigned char type;  // the directory's DT_ code; DT_UNKNOWN where it gives none
  bool operator<(const DirectoryName& o) const { return name < o.name; }
};

// The names in a directory, in byte order, without "." and "..".
std::expected<std::vector<DirectoryName>, std::error_code> directory_names(int fd) {
  // closedir closes the descriptor given to fdopendir, so it gets a copy and the caller's stays
  // open for openat. Both share one read position, which is left at the end.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno_code());
  DIR* d = ::fdopendir(copy);
  if (!d) {
    const int e = errno;
    ::close(copy);
    return std::unexpected(errno_code(e));
  }
  std::vector<DirectoryName> names;
  // readdir returns null both at the end and on failure, and leaves errno alone at the end;
  // clearing it before each call tells the two apart.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.push_back(DirectoryName{std::string(n), e->d_type});
    errno = 0;
  }
  const int e = errno;
  ::closedir(d);
  if (e != 0) return std::unexpected(errno_code(e));
  std::sort(names.begin(), names.end());
  return names;
}

// Depth first from the root (followed when it is a link), each directory's
// entries in byte order, a directory before its contents; links inside are
// listed and never followed. A root that is not a directory has no entries.
Result<void> walk_tree(const std::string& root, const WalkOptions& o, const WalkFailure& failed,
                       const std::function<Result<void>(const WalkEntry&)>& visit) {
  auto io = [&](std::string_view rel, std::error_code e) {
    const std::string at = rel.empty() ? root : join_path(root, rel);
    return std::unexpected(failed(WalkError{WalkError::What::Io, at, e, {}}));
  };
  Fd top(open_retrying(root.c_str(), O_RDONLY | O_DIRECTORY));
  if (!top) {
    if (errno == ENOTDIR) return {};
    return io("", errno_code());
  }
  if (o.include_root) TRY(visit(WalkEntry{"", AT_FDCWD, root.c_str(), true}));
  // One open directory on the way down to the current entry; names holds its listing and next the
  // entry to visit. The tree's depth costs descriptors, not call stack.
  struct Frame {
    Fd fd;
    std::vector<DirectoryName> names;
    size_t next = 0;
    std::string rel;
  };
  std::vector<Frame> stack;
  auto names = directory_names(top.get());
  if (!names) return io("", names.error());
  stack.push_back(Frame{std::move(top), std::move(*names), 0, ""});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.names.size()) {
      stack.pop_back();
      continue;
    }
    const DirectoryName& entry = f.names[f.next++];
    const std::string& name = entry.name;
    std::string rel = f.rel.empty() ? name : f.rel + "/" + name;
    // The directory's own word for the kind saves a look at the entry.
    bool is_dir = entry.type == DT_DIR;
    // Some file systems report no type; the entry is then examined itself, without following a
    // link.
    if (entry.type == DT_UNKNOWN) {
      struct stat st{};
      if (::fstatat(f.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return io(rel, errno_code());
      is_dir = S_ISDIR(st.st_mode);
    }
    TRY(visit(WalkEntry{rel, f.fd.get(), name.c_str(), is_dir}));
    if (!is_dir || !o.recurse) continue;
    // O_NOFOLLOW holds even if the entry was swapped for a link after it was listed: the open then
    // fails and the walk ends with that error.
    Fd sub(::openat(f.fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return io(rel, errno_code());
    auto inner = directory_names(sub.get());
    if (!inner) return io(rel, inner.error());
    stack.push_back(Frame{std::move(sub), std::move(*inner), 0, std::move(rel)});  // f is stale from here
  }
  return {};
}

// The function returned keeps a reference to ctx and must not outlive the call it belongs to.
WalkFailure walk_failure(const CallContext& ctx, std::string prefix) {
  return [&ctx, prefix = std::move(prefix)](WalkError e) { return prefixed_io_error(ctx.span, prefix, e); };
}

// ---- copies

// Copies a regular file (after following links) onto `to`, created or
// replaced, with the source's permission bits. Anything else, a FIFO or a
// device, is refused before it is read.
Result<void> copy_file(const std::string& from, const std::string& to, std::string_view prefix,
                       const CallContext& ctx) {
  auto failed = [&](int e) { return std::unexpected(prefixed_io_error(ctx.span, prefix, errno_code(e))); };
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait here and never reach the
  // check for a regular file.
  Fd in(open_retrying(from.c_str(), O_RDONLY | O_NONBLOCK));
  if (!in) return failed(errno);
  struct stat src{};
  if (::fstat(in.get(), &src) != 0) return failed(errno);
  if (!S_ISREG(src.st_mode)) return std::unexpected(prefixed_io_error(ctx.span, prefix, NOT_REGULAR));
  const mode_t bits = src.st_mode & 07777;
  // Not truncated at open: the destination may be the source itself.
  Fd out(open_retrying(to.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK, bits));
  if (!out) return failed(errno);
  struct stat dst{};
  if (::fstat(out.get(), &dst) != 0) return failed(errno);
  // The same file by another name, through a hard or symbolic link: truncating it would destroy
  // the source, so nothing is done and the copy counts as made.
  if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return {};
  // O_NONBLOCK was for the open only; writes to a destination such as a FIFO are to wait rather
  // than fail with EAGAIN.
  const int flags = ::fcntl(out.get(), F_GETFL);
  if (flags < 0 || ::fcntl(out.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return failed(errno);
  if (S_ISREG(dst.st_mode) && ::ftruncate(out.get(), 0) != 0) return failed(errno);
  // The mode given to open is cut by the umask and ignored for an existing file: bits 0666 under
  // umask 022 would end as 0644.
  if (::fchmod(out.get(), bits) != 0) return failed(errno);
  // Where the file system can share blocks this copies the whole file at once; on any failure the
  // loop below does the work.
  if (S_ISREG(dst.st_mode) && ::ioctl(out.get(), FICLONE, in.get()) == 0) return {};
  bool ranges = true;
  std::vector<char> buffer;
  for (;;) {
    TRY(ctx.session.control.check_interrupt(ctx.span));
    if (ranges) {
      // Null offsets make the call use and advance the descriptors' own positions, which is what
      // lets the fallback carry on from where this stopped.
      const ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, COPY_CHUNK, 0);
      if (n > 0) continue;
      if (n == 0) return {};
      if (errno == EINTR) continue;
      // These codes say that this pair of files can't be copied this way; others, such as ENOSPC,
      // are real failures.
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF)
        return failed(errno);
      ranges = false;  // the kernel cannot: read and write from where it stopped
      buffer.resize(COPY_CHUNK);
    }
    const ssize_t n = read_retrying(in.get(), buffer.data(), buffer.size());
    if (n < 0) return failed(errno);
    if (n == 0) return {};
    if (std::error_code e = write_all(out.get(), std::string_view(buffer.data(), size_t(n)))) return failed(e.value());
  }
}

// Follows links, so make_directories accepts a link to a directory as an existing one.
bool is_directory(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with 777 less the umask; an existing directory is no error.
std::error_code make_directories(const std::string& path) {
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  const int e = errno;
  if (e == EEXIST) return is_directory(path) ? std::error_code() : errno_code(e);
  if (e != ENOENT) return errno_code(e);
  // Trailing slashes go first, or the cut would remove nothing but the slash: "a/b/" becomes "a/b"
  // and its parent "a".
  std::string parent = path;
  while (parent.size() > 1 && parent.ends_with('/')) parent.pop_back();
  const size_t cut = parent.rfind('/');
  // Without a slash, as in "a", or with only the leading one, as in "/a", there is no parent left
  // to make.
  if (cut == std::string::npos || cut == 0) return errno_code(e);
  parent.resize(cut);
  if (std::error_code up = make_directories(parent)) return up;
  if (::mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && is_directory(path))) return {};
  return errno_code();
}

// ---- removal

// Everything inside the directory, then the directory, through descriptors:
// a subdirectory is opened without following a link, so an entry swapped for
// a link is unlinked as a link and nothing outside the tree is touched.
std::error_code remove_tree(const std::string& path, const CallContext& ctx, std::optional<EvalError>& stop) {
  struct Frame {
    Fd fd;
    std::vector<DirectoryName> names;
    size_t next = 0;
    std::string name;  // in the parent
  };
  Fd top(open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
  if (!top) return errno_code();
  auto names = directory_names(top.get());
  if (!names) return names.error();
  std::vector<Frame> stack;
  stack.push_back(Frame{std::move(top), std::move(*names), 0, {}});
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.names.size()) {
      std::string name = std::move(f.name);
      stack.pop_back();
      // The top directory has no parent frame; it is removed by path after the loop.
      if (stack.empty()) break;
      if (::unlinkat(stack.back().fd.get(), name.c_str(), AT_REMOVEDIR) != 0) return errno_code();
      continue;
    }
    if (auto r = ctx.session.control.check_interrupt(ctx.span); !r) {
      // An interrupt is handed back through stop with an empty error code, so the caller must look
      // at stop as well. What was removed stays removed.
      stop = std::move(r.error());
      return {};
    }
    const std::string name = f.names[f.next++].name;
    const int dirfd = f.fd.get();
    Fd sub(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (sub) {
      auto inner = directory_names(sub.get());
      if (!inner) return inner.error();
      stack.push_back(Frame{std::move(sub), std::move(*inner), 0, name});
      continue;
    }
    // Both codes mean that the entry is no directory, but a file or a link, which is unlinked
    // below; others, such as EACCES, end the removal.
    if (errno != ENOTDIR && errno != ELOOP) return errno_code();
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) return errno_code();
  }
  if (::rmdir(path.c_str()) != 0) return errno_code();
  return {};
}

// ---- unique names

struct NameStream {
  uint64_t state = 0;
  bool seeded = false;
  uint64_t next() {
    if (!seeded) {
      std::byte seed[8];
      if (entropy(seed)) std::memcpy(&state, seed, 8);
      else state = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^ uint64_t(::getpid());
      seeded = true;
    }
    // SplitMix64
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

std::string unique_name(const std::optional<std::string>& prefix) {
  thread_local NameStream names;
  std::string out = prefix ? *prefix : std::string(".tmp");
  // The upper half of the 128-bit product scales a 64-bit number to 0..61: 2^63 gives 31, the
  // letter f. Six characters allow about 5.7e10 names per prefix.
  for (int i = 0; i < 6; ++i) out += NAME_ALPHABET[size_t((unsigned __int128)names.next() * 62 >> 64)];
  return out;
}

// A "/" would put the entry outside the directory, a NUL would cut its name.
Result<void> check_name_prefix(const std::optional<std::string>& prefix, const CallContext& ctx) {
  // The length is given because the set contains a NUL, which would otherwise end it after the
  // slash.
  if (prefix && prefix->find_first_of(std::string_view("/\0", 2)) != std::string::npos)
    return call_error(ctx, ErrorCode::Domain, PREFIX_NOT_NAME);
  return {};
}

// Tries `make` on fresh names until one is new; the name made, or the error.
template <class Make>
Result<std::string> make_unique(const std::optional<std::string>& prefix, std::string_view dir,
                                const CallContext& ctx, Make make) {
  // make must create exclusively and report file_exists for a name in use; the name's randomness
  // alone proves nothing. Only the name is returned, and the callers join it to dir as given.
  TRY(check_name_prefix(prefix, ctx));
  const std::string resolved = TRY(resolve_relative_path(ctx.span, dir));
  for (uint32_t attempt = 0; attempt < UNIQUE_ATTEMPTS; ++attempt) {
    const std::string name = unique_name(prefix);
    const std::string path = join_path(resolved, name);
    const std::error_code e = make(path);
    if (!e) return name;
    // Only a name in use is worth another try; a missing directory or a refused permission ends
    // the search with its error.
    if (e != std::errc::file_exists)
      return std::unexpected(prefixed_io_error(ctx.span, dir, os_error_text(e) + " at path " + quote_text(path)));
  }
  return std::unexpected(prefixed_io_error(ctx.span, dir, std::string(TOO_MANY_NAMES) + " at path " +
                                                                quote_text(resolved)));
}

SystemReply quiet(Item v) { return SystemReply{std::move(v), true}; }

}  // namespace

std::vector<Item> metadata_row(const std::string& path, std::string_view show) {
  return metadata_row_at(AT_FDCWD, path.c_str(), show);
}

Result<Item> metadata_table(std::vector<std::vector<Item>> rows, const CallContext& ctx) {
  std::vector<std::optional<std::vector<Item>>> columns(METADATA_COLUMNS.size(), std::vector<Item>{});
  for (auto& c : columns) c->reserve(rows.size());
  // Turns rows into columns, moving the cells. Each row must have a cell for every column.
  for (std::vector<Item>& row : rows)
    for (size_t c = 0; c < columns.size(); ++c) columns[c]->push_back(std::move(row[c]));
  const std::vector<Item> fills = directory_column_prototypes(METADATA_COLUMNS);
  return call_result(keyed_record_from_fields(METADATA_COLUMNS, Dims{rows.size()}, std::move(columns), fills), ctx,
                     INVALID_TABLE);
}

Result<std::string> create_unique_directory(const std::optional<std::string>& prefix, std::string_view dir,
                                            const CallContext& ctx) {
  const std::string name = TRY(make_unique(prefix, dir, ctx, [](const std::string& path) {
    return ::mkdir(path.c_str(), 0777) == 0 ? std::error_code() : errno_code();
  }));
  return join_path(dir, name);
}

Result<std::string> write_unique_file(const std::optional<std::string>& prefix, std::string_view dir,
                                      const CallContext& ctx, std::span<const uint8_t> bytes) {
  const std::string name = TRY(make_unique(prefix, dir, ctx, [&](const std::string& path) {
    // O_EXCL makes checking and creating one step and refuses a link at that name; 0600 leaves the
    // file to its owner.
    Fd f(open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600));
    if (!f) return errno_code();
    std::error_code e = write_all(f.get(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // A partly written file is not left behind.
    if (e) ::unlink(path.c_str());
    return e;
  }));
  return join_path(dir, name);
}

Result<Item> system_metadata(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  std::optional<ShapedTexts> paths = value_as_shaped_texts(right);
  if (!paths) return call_error(ctx, ErrorCode::Domain, PATH_MUST_BE_TEXT);
  std::vector<std::string> shown;
  shown.reserve(paths->texts.size());
  for (const Text& t : paths->texts) shown.push_back(t->text);
  std::vector<std::vector<Item>> rows;
  rows.reserve(shown.size());
  // A path that doesn't exist is no error here: its row has kind "none".
  for (const std::string& s : shown) rows.push_back(metadata_row(TRY(resolve_relative_path(ctx.span, s)), s));
  return metadata_table(std::move(rows), ctx);
}

Result<Item> system_readdir(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(parse_keyed_options("•readdir", left, "glob", READDIR_OPTIONS, ctx));
  std::optional<Glob> glob;
  if (const Item* g = options.find("glob")) {
    const Text text = TRY(expect_text(*g, ctx));
    auto compiled = Glob::compile(text->text);
    if (!compiled) return call_error(ctx, ErrorCode::Domain, INVALID_GLOB + compiled.error());
    glob = std::move(*compiled);
  }
  const bool recurse = TRY(option_boolean(options, "recurse", false, ctx));
  const std::string dir = TRY(path_text(right, ctx))->text;
  const std::string root = TRY(resolve_relative_path(ctx.span, dir));
  std::vector<std::vector<Item>> rows;
  TRY(walk_tree(root, WalkOptions{false, recurse}, walk_failure(ctx, dir), [&](const WalkEntry& e) -> Result<void> {
    TRY(ctx.session.control.check_interrupt(ctx.span));
    // Matched against the path relative to the root, not the bare name. A directory that doesn't
    // match is left out of the table, but with recurse its contents are still walked.
    if (glob && !glob->matches(e.rel)) return {};
    rows.push_back(metadata_row_at(e.dirfd, e.name, join_path(dir, e.rel)));
    return {};
  }));
  return metadata_table(std::move(rows), ctx);
}

Result<SystemReply> system_copy(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const Text to = TRY(path_text(*left, ctx));
  const Text from = TRY(path_text(right, ctx));
  const std::string t = TRY(resolve_relative_path(ctx.span, to->text));
  const std::string f = TRY(resolve_relative_path(ctx.span, from->text));
  struct stat st{};
  // A path that can't be examined also goes to copy_file, whose open reports the error.
  if (::stat(f.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    TRY(copy_file(f, t, from->text + " to " + to->text, ctx));
    return quiet(*left);
  }
  // The tree is listed before anything is made, so a copy into itself ends;
  // what can't be copied as a file (a link to a directory, a broken link, a
  // FIFO) is refused then, so nothing is copied half.
  struct Planned {
    std::string rel;
    bool is_dir;
  };
  std::vector<Planned> plan;
  // With include_root the root comes first in the plan, so the destination directory is made
  // before its contents, even for an empty tree.
  TRY(walk_tree(f, WalkOptions{true, true}, walk_failure(ctx, from->text), [&](const WalkEntry& e) -> Result<void> {
    TRY(ctx.session.control.check_interrupt(ctx.span));
    if (!e.is_dir) {
      struct stat led{};
      const std::string shown = join_path(to->text, e.rel);
      // Follows links, as copy_file will: a link to a file is copied as the file. is_dir doesn't
      // follow, so a directory found here is behind a link.
      if (::fstatat(e.dirfd, e.name, &led, 0) != 0) return std::unexpected(prefixed_io_error(ctx.span, shown, errno_code()));
      if (S_ISDIR(led.st_mode)) return std::unexpected(prefixed_io_error(ctx.span, shown, errno_code(EISDIR)));
      if (!S_ISREG(led.st_mode)) return std::unexpected(prefixed_io_error(ctx.span, shown, NOT_REGULAR));
    }
    plan.push_back({e.rel, e.is_dir});
    return {};
  }));
  for (const Planned& p : plan) {
    TRY(ctx.session.control.check_interrupt(ctx.span));
    const std::string dest = join_path(t, p.rel);
    const std::string shown = join_path(to->text, p.rel);
    if (p.is_dir) {
      // An existing directory is accepted, so the copy merges into a tree already there. New
      // directories get 0777 less the umask, not the source's bits.
      if (std::error_code e = make_directories(dest)) return std::unexpected(prefixed_io_error(ctx.span, shown, e));
    } else {
      TRY(copy_file(join_path(f, p.rel), dest, shown, ctx));
    }
  }
  return quiet(*left);
}

Result<SystemReply> system_rename(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const Text to = TRY(path_text(*left, ctx));
  const Text from = TRY(path_text(right, ctx));
  const std::string t = TRY(resolve_relative_path(ctx.span, to->text));
  const std::string f = TRY(resolve_relative_path(ctx.span, from->text));
  // Replaces an existing file in one step; across file systems it fails with EXDEV, and no copy is
  // tried instead.
  if (::rename(f.c_str(), t.c_str()) != 0)
    return std::unexpected(prefixed_io_error(ctx.span, from->text + " to " + to->text, errno_code()));
  return quiet(*left);
}

Result<SystemReply> system_remove(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(parse_keyed_options("•remove", left, std::nullopt, REMOVE_OPTIONS, ctx));
  const bool recurse = TRY(option_boolean(options, "recurse", false, ctx));
  const Text path = TRY(path_text(right, ctx));
  const std::string p = TRY(resolve_relative_path(ctx.span, path->text));
  struct stat st{};
  std::error_code e;
  // lstat looks at a link itself, so a link to a directory is unlinked and the directory stays. A
  // missing path falls to unlink, which sets the error.
  if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::optional<EvalError> stop;
    if (recurse) e = remove_tree(p, ctx, stop);
    else if (::rmdir(p.c_str()) != 0) e = errno_code();
    if (stop) return std::unexpected(std::move(*stop));
  } else if (::unlink(p.c_str()) != 0) {
    e = errno_code();
  }
  if (e) return std::unexpected(prefixed_io_error(ctx.span, path->text, e));
  return quiet(right);
}

Result<SystemReply> system_mkdir(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  OptionRecord options = TRY(parse_keyed_options("•mkdir", left, std::nullopt, MKDIR_OPTIONS, ctx));
  std::optional<UniqueNames> unique = TRY(unique_prefix_options(options, "•mkdir", ctx));
  // Checked before anything is made, as a bad prefix found later by make_unique would leave the
  // new directory behind.
  if (unique) TRY(check_name_prefix(unique->prefix, ctx));
  const Text path = TRY(path_text(right, ctx));
  if (std::error_code e = make_directories(TRY(resolve_relative_path(ctx.span, path->text))))
    return std::unexpected(prefixed_io_error(ctx.span, path->text, e));
  // Plain use answers with the argument; with unique, the path of the new directory inside it is
  // the answer.
  if (!unique) return quiet(right);
  return SystemReply{char_vector_of_text(TRY(create_unique_directory(unique->prefix, path->text, ctx))), false};
}

std::vector<Item> directory_column_prototypes(std::span<const std::string_view> columns) {
  static constexpr std::string_view TEXT_COLUMNS[] = {"path", "name", "kind", "owner", "target"};
  std::vector<Item> out;
  out.reserve(columns.size());
  for (std::string_view c : columns) {
    // A column not listed counts as a number, Boolean and time columns included, so a new text
    // column has to be added to the list.
    bool text = std::find(std::begin(TEXT_COLUMNS), std::end(TEXT_COLUMNS), c) != std::end(TEXT_COLUMNS);
    out.push_back(text ? char_vector_of_text("") : Item::integer(0));
  }
  return out;
}

}  // namespace kavrel

#include "data/fetch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "array/list_walks.hpp"
#include "base/posix_io.hpp"
#include "base/utf8.hpp"
#include "call/context.hpp"
#include "keyed/keyed.hpp"

extern char** environ;

namespace kavrel {

namespace {

constexpr std::string_view OPTIONS[] = {"method", "headers", "body", "binary"};
// What curl may write before the body is known to be too long for a byte vector.
constexpr uint64_t OUTPUT_LIMIT = MAX_ITEMS + (uint64_t(64) << 20);
constexpr size_t ERROR_TEXT_LIMIT = 64 * 1024;
constexpr size_t CHUNK = 64 * 1024;
constexpr auto POLL_SLICE = std::chrono::milliseconds(10);
constexpr const char* UNREADABLE = "curl gave a response KVR can't read";
// Pipe ends sit above the descriptors the child's file actions assign.
constexpr int LOWEST_PIPE_FD = 10;

struct Request {
  std::string url;
  std::optional<std::string> method;
  std::vector<std::string> header_lines;  // "name: value"
  std::optional<Bytes> body;
  bool binary = false;
};

bool token_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
}

bool http_token(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), token_char); }

// A line break would start another request line; a NUL would cut the argument.
bool one_line(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

Result<Request> read_request(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const OptionRecord options = TRY(parse_keyed_options("•fetch", left, std::nullopt, OPTIONS, ctx));
  Request r;
  r.url = TRY(expect_text(right, ctx))->text;
  if (r.url.find('\0') != std::string::npos) return call_error(ctx, ErrorCode::Domain, "invalid •fetch URL");
  if (const Item* m = options.find("method")) {
    r.method = TRY(expect_text(*m, ctx))->text;
    if (!one_line(*r.method)) return call_error(ctx, ErrorCode::Domain, "invalid •fetch method");
  }
  if (const Item* h = options.find("headers")) {
    KindResult<std::vector<KeyedEntry>> entries = keyed_entries(*h);
    if (!entries) return call_error(ctx, ErrorCode::Domain, "•fetch headers must be a record");
    for (const KeyedEntry& e : *entries) {
      const std::string value = TRY(expect_text(e.item, ctx))->text;
      const std::string& name = e.key->text;
      // A name led by "@" would have curl read a file into the request.
      if (!http_token(name) || !one_line(value))
        return call_error(ctx, ErrorCode::Domain, "invalid •fetch header: " + name);
      r.header_lines.push_back(name + ": " + value);
    }
  }
  if (const Item* b = options.find("body")) r.body = TRY(data_to_bytes(*b, ctx));
  // Read before the request goes out, so that a bad option sends nothing.
  r.binary = TRY(option_boolean(options, "binary", false, ctx));
  return r;
}

// A value of curl's configuration syntax, quoted.
void append_config_value(std::string& out, std::string_view s) {
  out.push_back('"');
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\v': out += "\\v"; break;
      default: out.push_back(c);
    }
  }
  out += "\"\n";
}

// Headers and the URL may carry credentials, so they reach curl through a
// pipe as configuration, not on its command line where any local user sees them.
std::string curl_config(const Request& r) {
  // The URL is taken as written: curl's globbing would turn [1-3] or {a,b} into
  // several requests, their bodies and header blocks run together.
  std::string out = "globoff\n";
  for (const std::string& h : r.header_lines) {
    out += "header = ";
    append_config_value(out, h);
  }
  out += "url = ";
  append_config_value(out, r.url);
  return out;
}

std::vector<std::string> curl_arguments(const Request& r) {
  // --disable first: no user configuration may add --fail, --output or --insecure.
  std::vector<std::string> args = {"curl", "--disable", "--silent", "--show-error", "--location", "--include",
                                   "--write-out", "\\n%{size_header}"};
  // The record is an HTTP answer; other schemes stay out, also at the end of a redirect.
  args.insert(args.end(), {"--proto", "=http,https", "--proto-redir", "=http,https"});
  if (r.method) args.insert(args.end(), {"--request", *r.method});
  if (r.body) args.insert(args.end(), {"--data-binary", "@-"});
  args.insert(args.end(), {"--config", "/dev/fd/3"});
  return args;
}

struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Both ends close on exec and sit at LOWEST_PIPE_FD or above.
std::error_code open_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return {errno, std::generic_category()};
  for (int i = 0; i < 2; ++i) {
    Fd& end = i == 0 ? read_end : write_end;
    end.fd = p[i];
    if (p[i] >= LOWEST_PIPE_FD) continue;
    const int moved = fcntl(p[i], F_DUPFD_CLOEXEC, LOWEST_PIPE_FD);
    if (moved < 0) {
      const int e = errno;
      if (i == 0) close(p[1]);
      return {e, std::generic_category()};
    }
    end.reset();
    end.fd = moved;
  }
  return {};
}

void write_ignoring_failure(int fd, std::string_view bytes) { (void)write_all(fd, bytes); }

// What the reader collects from curl's standard output and standard error.
struct Collected {
  Bytes out;
  std::string err;
  std::error_code error;
  bool too_long = false;
};

// Both streams at once, so that a full error pipe cannot stall curl.
void read_streams(int out_fd, int err_fd, Collected& c) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open = 2;
  char scratch[4096];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      c.error = {errno, std::generic_category()};
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n;
      if (i == 0) {
        const size_t before = c.out.size();
        n = read(fds[i].fd, c.out.grow(CHUNK), CHUNK);
        c.out.truncate(before + size_t(std::max<ssize_t>(n, 0)));
      } else {
        n = read(fds[i].fd, scratch, sizeof scratch);
        if (n > 0 && c.err.size() < ERROR_TEXT_LIMIT) c.err.append(scratch, size_t(n));
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        c.error = {errno, std::generic_category()};
        return;
      }
      if (n == 0) {
        fds[i].fd = -1;
        --open;
      }
      if (c.out.size() > OUTPUT_LIMIT) {
        c.too_long = true;
        return;
      }
    }
  }
}

// One run of curl: the child, its pipes and the two threads. Leaving the
// scope early kills the child, reaps it and joins the threads.
struct Transfer {
  pid_t pid = -1;
  Fd body_read, body_write, out_read, out_write, err_read, err_write, config_read, config_write;
  Collected collected;
  std::mutex mutex;
  std::condition_variable finished;
  bool read_done = false;
  std::thread reader, writer;

  ~Transfer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      reap();
    }
    if (reader.joinable()) reader.join();
    if (writer.joinable()) writer.join();
  }

  std::expected<int, std::error_code> reap() {
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    pid = -1;
    if (r < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return status;
  }

  std::error_code start(const Request& r) {
    for (auto [a, b] : {std::pair{&out_read, &out_write}, {&err_read, &err_write}, {&config_read, &config_write}})
      if (std::error_code e = open_pipe(*a, *b)) return e;
    if (r.body)
      if (std::error_code e = open_pipe(body_read, body_write)) return e;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    if (r.body) posix_spawn_file_actions_adddup2(&actions, body_read.fd, 0);
    else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
    posix_spawn_file_actions_adddup2(&actions, config_read.fd, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // Its own process group, so that a terminal's interrupt reaches us and we end
    // curl; signal dispositions and the mask as a fresh program expects them.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<std::string> args = curl_arguments(r);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawnp(&pid, "curl", &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
      pid = -1;
      return {rc, std::generic_category()};
    }
    // The child's ends are the child's alone: our copies would keep its pipes open.
    body_read.reset();
    out_write.reset();
    err_write.reset();
    config_read.reset();
    return {};
  }

  void start_threads(const Request& r) {
    reader = std::thread([this] {
      read_streams(out_read.fd, err_read.fd, collected);
      std::lock_guard lock(mutex);
      read_done = true;
      finished.notify_one();
    });
    writer = std::thread([this, config = curl_config(r), &body = r.body] {
      // A pipe curl closed early ends the writing with EPIPE, not the process.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      write_ignoring_failure(config_write.fd, config);
      config_write.reset();
      if (body) write_ignoring_failure(body_write.fd, bytes_view(*body));
      body_write.reset();
    });
  }

  bool wait_for_output() {
    std::unique_lock lock(mutex);
    return finished.wait_for(lock, POLL_SLICE, [this] { return read_done; });
  }
};

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

template <class T>
std::optional<T> whole_number(std::string_view s, bool minus_allowed) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  else if (!minus_allowed && !s.empty() && s.front() == '-') return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, std::string_view at) {
  std::vector<std::string_view> parts;
  for (size_t p; (p = s.find(at)) != std::string_view::npos; s.remove_prefix(p + at.size()))
    parts.push_back(s.substr(0, p));
  parts.push_back(s);
  return parts;
}

// The final response's header block: status, then names in lower case with
// the values of repeated names joined.
struct ResponseHead {
  int64_t status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
};

std::optional<ResponseHead> response_head(std::string_view header_text) {
  std::string_view block;
  for (std::string_view b : split(header_text, "\r\n\r\n"))
    if (!b.empty()) block = b;
  std::vector<std::string_view> lines = split(block, "\n");
  for (std::string_view& l : lines)
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  ResponseHead head;
  {
    std::string_view status_line = lines[0];
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    std::vector<std::string_view> fields;
    for (size_t i = 0; i < status_line.size();) {
      while (i < status_line.size() && space(status_line[i])) ++i;
      const size_t start = i;
      while (i < status_line.size() && !space(status_line[i])) ++i;
      if (i > start) fields.push_back(status_line.substr(start, i - start));
    }
    std::optional<int64_t> status = fields.size() > 1 ? whole_number<int64_t>(fields[1], true) : std::nullopt;
    if (!status) return std::nullopt;
    head.status = *status;
  }
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(trimmed(lines[i].substr(0, colon)));
    for (char& c : name)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    const std::string_view value = trimmed(lines[i].substr(colon + 1));
    auto seen = std::find_if(head.headers.begin(), head.headers.end(), [&](const auto& h) { return h.first == name; });
    if (seen == head.headers.end()) head.headers.emplace_back(std::move(name), value);
    else seen->second.append(", ").append(value);
  }
  return head;
}

// The URL as messages show it: the password of a user part is masked, so that
// no message, log or notebook output carries it.
std::string shown_url(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
  const size_t at = authority.rfind('@');
  const size_t colon = authority.find(':');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon > at) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

Result<Item> response_record(Bytes output, const Request& r, const CallContext& ctx) {
  const auto unreadable = [&] {
    return std::unexpected(prefixed_io_error(ctx.span, shown_url(r.url), UNREADABLE));
  };
  const std::string_view all = bytes_view(output);
  const size_t last_break = all.rfind('\n');
  if (last_break == std::string_view::npos) return unreadable();
  const std::optional<uint64_t> header_size = whole_number<uint64_t>(all.substr(last_break + 1), false);
  if (!header_size || *header_size > last_break) return unreadable();
  const std::optional<ResponseHead> head =
      response_head(utf8_lossy_subparts(all.substr(0, size_t(*header_size))));
  if (!head) return unreadable();

  std::vector<Text> keys;
  std::vector<Item> values;
  for (const auto& [name, value] : head->headers) {
    keys.push_back(make_text(name));
    values.push_back(char_vector_of_text(value));
  }
  Item headers = TRY(call_result(keyed_vector_from_items(std::move(keys), std::move(values)), ctx, "invalid headers"));

  // The body moves to the front of the output's own store.
  const size_t body_size = last_break - size_t(*header_size);
  std::memmove(output.data(), output.data() + *header_size, body_size);
  output.truncate(body_size);
  Item body;
  if (r.binary) {
    body = TRY(call_result(bytes_to_value(std::move(output)), ctx, "invalid byte vector"));
  } else {
    TextFromUtf8 text = text_from_utf8(bytes_view(output));
    if (text.fault)
      return std::unexpected(prefixed_io_error(ctx.span, shown_url(r.url), text.fault->description()));
    if (text.limit) return call_error(ctx, *text.limit, "invalid response");
    body = std::move(*text.text);
  }
  return record_from_entries({{"status", Item::integer(head->status)}, {"headers", std::move(headers)},
                              {"body", std::move(body)}});
}

std::string exit_text(int status, std::string_view err) {
  std::string_view text = trimmed(err);
  if (text.starts_with("curl: ")) text.remove_prefix(6);
  if (!text.empty()) return std::string(text);
  if (WIFSIGNALED(status)) return "curl ended by signal " + std::to_string(WTERMSIG(status));
  return "curl failed with exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

Result<Item> system_fetch(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const Request request = TRY(read_request(left, right, ctx));
  Transfer t;
  if (std::error_code e = t.start(request))
    return std::unexpected(prefixed_io_error(ctx.span, "•fetch needs curl", e));
  try {
    t.start_threads(request);
  } catch (const std::system_error& e) {
    return std::unexpected(prefixed_io_error(ctx.span, shown_url(request.url), e.code()));
  }
  EvalControl& control = ctx.session.control;
  do {
    // A real look each round: an interrupt ends the transfer within one slice.
    control.look_at_next();
    TRY(control.check_interrupt(ctx.span));
  } while (!t.wait_for_output());
  t.reader.join();
  if (t.collected.too_long) return call_error(ctx, ErrorCode::Limit, "invalid byte vector");
  if (t.collected.error)
    return std::unexpected(prefixed_io_error(ctx.span, shown_url(request.url), t.collected.error));
  const std::expected<int, std::error_code> waited = t.reap();
  t.writer.join();
  if (!waited) return std::unexpected(prefixed_io_error(ctx.span, shown_url(request.url), waited.error()));
  const int status = *waited;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(prefixed_io_error(ctx.span, shown_url(request.url), exit_text(status, t.collected.err)));
  return response_record(std::move(t.collected.out), request, ctx);
}

}  // namespace kavrel

/*
 * Loads the J engine from a shared library, starts one session and runs code in it. J talks back
 * through two callbacks, which find their state in the thread-local capture: j_do queues its lines
 * there, J may pull more of them through input_callback, and output_callback collects what is
 * printed. For that reason, j_do, j_get and j_set first check that they are on the thread that
 * opened the session. Each run starts with prepare_run and ends by taking the collected output.
 */
#include "j/bridge.hpp"

#include <dlfcn.h>
#include <unicode/uchar.h>

#include <cstring>
#include <type_traits>
#include <utility>

#include "base/utf8.hpp"

namespace kavrel {

namespace {

constexpr int J_ERROR_OUTPUT = 2;
constexpr int J_EXIT_NOTICE = 5;
constexpr intptr_t SESSION_MANAGER_OPTIONS = 3;

// The session argument is ignored: output lands in the capture of the thread J is running on. An
// exit notice is only recorded here; run_sentence copies it into the session afterwards.
void output_callback(void*, int type, const char* text) {
  JCapture& capture = j_capture();
  if (type == J_EXIT_NOTICE) {
    // J hands the exit code in place of the text.
    capture.exited = true;
    capture.exit_code = static_cast<int64_t>(reinterpret_cast<intptr_t>(text));
    return;
  }
  if (!text) return;
  capture.pieces.push_back({type, utf8_lossy(text)});
}

// Called when J itself wants a line, as in the body of a multi-line definition. For the code "f =:
// 3 : 0", "y + 1", ")" j_do runs the first line and J draws the other two from here. With nothing
// pending the answer is ")", which ends an unfinished definition instead of leaving J waiting.
const char* input_callback(void*, const char*) {
  JCapture& capture = j_capture();
  std::string line = ")";
  if (!capture.pending.empty()) {
    line = std::move(capture.pending.front());
    capture.pending.pop_front();
    // A C string would be cut at the NUL, so such a line goes to J as an empty one; j_do, in
    // contrast, refuses it with an error.
    if (line.find('\0') != std::string::npos) line.clear();
  }
  // The text must outlive this call because J receives only a pointer, so it is parked in the
  // capture.
  capture.input = std::move(line);
  return capture.input.c_str();
}

bool white_space(char32_t c) noexcept { return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE); }

// Cuts Unicode white space from both ends, one whole character at a time, so a multi-byte space is
// never split. Text of nothing but white space gives an empty view. The result points into the
// argument.
std::string_view trimmed(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end) {
    const DecodedChar d = utf8_decode_valid(text, begin);
    if (!white_space(d.c)) break;
    begin += d.length;
  }
  while (end > begin) {
    const size_t at = utf8_previous(text, end);
    if (!white_space(utf8_decode_valid(text, at).c)) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

// Empties the capture for a run of these lines.
void prepare_run(std::deque<std::string> lines) {
  JCapture& capture = j_capture();
  capture.pending = std::move(lines);
  capture.pieces.clear();
  capture.exited = false;
  capture.exit_code = 0;
  capture.input.clear();
}

// One JDo call; true when J reported an error the session did not exit on.
bool run_sentence(JSession& session, const char* sentence) {
  const int result = session.do_entry(session.instance, sentence);
  const JCapture& capture = j_capture();
  // The exit is copied to the session because the next prepare_run clears the capture, while an
  // exited session must stay marked.
  if (capture.exited) {
    session.exited = true;
    session.exit_code = capture.exit_code;
  }
  return result != 0 && !session.exited;
}

std::expected<std::string, std::string> name_text(std::string_view name) {
  // Names reach J as C strings, so a NUL would silently shorten them: "a", NUL, "b" would address
  // the noun a. Here it is refused with position 1.
  if (const size_t nul = name.find('\0'); nul != std::string_view::npos)
    return std::unexpected("nul byte found in provided data at position: " + std::to_string(nul));
  return std::string(name);
}

std::string loader_error() {
  const char* e = dlerror();
  return e ? e : "the J library could not be loaded";
}

}  // namespace

JCapture& j_capture() {
  thread_local JCapture capture;
  return capture;
}

std::string j_take_output(bool with_errors) {
  std::vector<JOutputPiece> pieces = std::exchange(j_capture().pieces, {});
  std::string out;
  for (const JOutputPiece& p : pieces)
    if (with_errors || p.type != J_ERROR_OUTPUT) out += p.text;
  return out;
}

// "/opt/j/libj.so" gives "/opt/j", "/libj.so" gives "/", and "libj.so" gives an empty text.
// Trailing slashes go first, so "/opt/j/" counts as the entry j in "/opt".
std::expected<std::string, std::string> j_library_directory(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return std::unexpected("the libj path has no directory");
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string();
  std::string_view directory = path.substr(0, slash);
  while (!directory.empty() && directory.back() == '/') directory.remove_suffix(1);
  return directory.empty() ? std::string("/") : utf8_lossy(directory);
}

// J evaluates from right to left: BINPATH_z_ is set first, then ARGV_z_, and only then is the
// profile loaded, which needs BINPATH. A quote in the directory is doubled, so o'b becomes o''b
// and cannot end the J string early.
std::string j_profile_sentence(std::string_view directory) {
  std::string sentence = "(3 : '0!:0 y')<BINPATH,'/profile.ijs'[ARGV_z_=:<'jconsole'[BINPATH_z_=:'";
  for (char c : directory) {
    if (c == '\'') sentence += '\'';
    sentence += c;
  }
  return sentence + "'";
}

std::expected<JSession, std::string> j_open(std::string_view library_path) {
  // The directory first: dlopen("") would hand back the program itself.
  auto directory = j_library_directory(library_path);
  if (!directory) return std::unexpected(directory.error());
  const std::string path(library_path);
  if (path.find('\0') != std::string::npos) return std::unexpected(path + ": the path contains a NUL character");
  // Never closed: J keeps pointers into itself for the rest of the process.
  void* library = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!library) return std::unexpected(path + ": " + loader_error());

  JSession session;
  JInit2Entry init = nullptr;
  JSMEntry session_manager = nullptr;
  // Looks up one entry and casts it to the type of the variable passed in. The first dlerror call
  // clears any older message, so loader_error reports on this lookup.
  auto resolve = [&](const char* name, auto& entry) {
    dlerror();
    void* address = dlsym(library, name);
    if (!address) return false;
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(address);
    return true;
  };
  if (!resolve("JInit2", init) || !resolve("JSM", session_manager) || !resolve("JDo", session.do_entry) ||
      !resolve("JFree", session.free_entry) || !resolve("JGetM", session.get_entry) ||
      !resolve("JSetM", session.set_entry) || !resolve("JInterrupt", session.interrupt_entry))
    return std::unexpected(loader_error());

  session.instance = init(directory->c_str());
  if (!session.instance) return std::unexpected("J failed to start");
  void* words[5] = {reinterpret_cast<void*>(&output_callback), nullptr, reinterpret_cast<void*>(&input_callback),
                    nullptr, reinterpret_cast<void*>(SESSION_MANAGER_OPTIONS)};
  // The callbacks must be in place before the first sentence, or the profile's output would not be
  // captured.
  session_manager(session.instance, words);
  session.owner = std::this_thread::get_id();

  // One sentence, never split: a line feed in the directory stays inside its quotes.
  const std::string profile = j_profile_sentence(*directory);
  prepare_run({});
  const bool failed = run_sentence(session, profile.c_str());
  std::string output = j_take_output(true);
  // A profile that makes J exit is no failure here: the session is returned with exited set, and
  // j_do then answers with empty text. On a real error the captured output becomes the message and
  // the instance is freed, since no caller will ever hold it.
  if (failed) {
    j_free(session.free_entry, session.instance);
    return std::unexpected(std::move(output));
  }
  return session;
}

std::expected<void, std::string> j_check_thread(const JSession& session) {
  if (std::this_thread::get_id() != session.owner)
    return std::unexpected("a J session runs only on the thread that created it");
  return {};
}

// Splits the trimmed code into lines and runs them in order, stopping at the first error or at J's
// exit. Output of all lines is joined; after an error the whole of it becomes the error text.
std::expected<std::string, std::string> j_do(JSession& session, std::string_view code) {
  if (auto ok = j_check_thread(session); !ok) return std::unexpected(ok.error());
  std::deque<std::string> lines;
  std::string_view rest = trimmed(code);
  while (!rest.empty()) {
    const size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // Only a carriage return directly before a line feed is dropped, so "a\r\nb" yields "a" and
    // "b".
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  prepare_run(std::move(lines));
  if (session.exited) return std::string();
  JCapture& capture = j_capture();
  for (;;) {
    // The queue is read afresh on each turn because the sentence just run may have taken lines
    // from it through input_callback.
    if (capture.pending.empty()) return j_take_output(true);
    const std::string line = std::move(capture.pending.front());
    capture.pending.pop_front();
    if (line.find('\0') != std::string::npos) {
      // Output of the earlier lines is thrown away, but what they changed in the session stays.
      j_take_output(true);
      return std::unexpected("J code cannot contain NUL characters");
    }
    if (run_sentence(session, line.c_str())) return std::unexpected(j_take_output(true));
    if (session.exited) return j_take_output(false);
  }
}

std::expected<JNoun, std::string> j_get(JSession& session, std::string_view name) {
  if (auto ok = j_check_thread(session); !ok) return std::unexpected(ok.error());
  auto text = name_text(name);
  if (!text) return std::unexpected(text.error());
  int64_t type = 0, rank = 0, shape_address = 0, data_address = 0;
  if (session.get_entry(session.instance, text->c_str(), &type, &rank, &shape_address, &data_address) != 0)
    return std::unexpected("no noun: " + *text);
  JNoun noun;
  const auto* shape = reinterpret_cast<const int64_t*>(shape_address);
  // Starting at 1 makes a scalar, rank 0, one item; shape 2 3 gives 6, and a zero in the shape
  // gives none.
  size_t count = 1;
  for (int64_t k = 0; k < rank; ++k) {
    noun.shape.push_back(shape[k]);
    count *= static_cast<size_t>(shape[k]);
  }
  const void* data = reinterpret_cast<const void*>(data_address);
  switch (type) {
    case 1: {
      const auto* bytes = static_cast<const uint8_t*>(data);
      // Type 1 holds one byte per item and is widened to integers, so j_set would write such a
      // noun back as type 4.
      noun.data = std::vector<int64_t>(bytes, bytes + count);
      break;
    }
    case 2:
      noun.data = utf8_lossy(std::string_view(static_cast<const char*>(data), count));
      break;
    case 4: {
      const auto* ints = static_cast<const int64_t*>(data);
      noun.data = std::vector<int64_t>(ints, ints + count);
      break;
    }
    case 8: {
      const auto* floats = static_cast<const double*>(data);
      noun.data = std::vector<double>(floats, floats + count);
      break;
    }
    default: return std::unexpected("unsupported J type " + std::to_string(type) + " for: " + *text);
  }
  return noun;
}

std::expected<void, std::string> j_set(JSession& session, std::string_view name, std::span<const int64_t> shape,
                                       const JData& data) {
  if (auto ok = j_check_thread(session); !ok) return std::unexpected(ok.error());
  auto text = name_text(name);
  if (!text) return std::unexpected(text.error());
  int64_t type = 0;
  size_t items = 0;
  const void* address = nullptr;
  std::visit(
      [&](const auto& d) {
        using D = std::decay_t<decltype(d)>;
        type = std::is_same_v<D, JChars> ? 2 : std::is_same_v<D, std::vector<int64_t>> ? 4 : 8;
        items = d.size();
        address = d.data();
      },
      data);
  // A negative entry or an overflowing product would hand J a shape its data contradicts.
  uint64_t product = 1;
  bool fits = true;
  // An empty shape leaves the product at 1 and so needs exactly one item; shape 2 3 needs six.
  // After the first misfit the short circuit skips the remaining multiplications.
  for (int64_t n : shape) fits = fits && n >= 0 && !__builtin_mul_overflow(product, uint64_t(n), &product);
  if (!fits || product != items) return std::unexpected(*text + ": the shape does not match the number of items");
  session.do_entry(session.instance, "");
  int64_t rank = static_cast<int64_t>(shape.size());
  // An empty span or vector may have a null data pointer, so J is given the address of a static
  // zero instead.
  static const int64_t no_shape = 0;
  int64_t shape_address = reinterpret_cast<int64_t>(shape.empty() ? &no_shape : shape.data());
  static const char no_data = 0;
  int64_t data_address = reinterpret_cast<int64_t>(items ? address : &no_data);
  if (session.set_entry(session.instance, text->c_str(), &type, &rank, &shape_address, &data_address) != 0)
    return std::unexpected("JSetM failed: " + *text);
  return {};
}

// Runs a sentence through j_do, so it needs the owner thread. If that fails, the version stays
// empty but the entry and instance are still filled in.
JVersionInfo j_version(JSession& session) {
  JVersionInfo info{session.interrupt_entry, session.instance, {}};
  if (auto out = j_do(session, "9!:14 ''")) info.version = std::string(trimmed(*out));
  return info;
}

// Takes the bare entry and instance and does no thread check, so another thread can call it while
// the owner is inside j_do.
void j_interrupt(JInterruptEntry entry, void* instance) noexcept {
  if (entry && instance) entry(instance);
}

// The pointers come by value, so the caller's copy of the instance still holds the old address and
// must not be used again.
void j_free(JFreeEntry entry, void* instance) noexcept {
  if (entry && instance) entry(instance);
}

}  // namespace kavrel

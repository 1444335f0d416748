// The J bridge: one J session in the J engine's shared library, loaded by
// path, driven through its seven C entries and two callbacks. Failures are
// plain texts.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace kavrel {

// The engine's entries; every word is 64 bits wide.
using JInit2Entry = void* (*)(const char* directory);
using JSMEntry = int (*)(void* jt, void* words[5]);
using JDoEntry = int (*)(void* jt, const char* sentence);
using JNounEntry = int (*)(void* jt, const char* name, int64_t* type, int64_t* rank, int64_t* shape, int64_t* data);
using JInterruptEntry = int (*)(void* jt);
using JFreeEntry = int (*)(void* jt);

struct JSession {
  bool exited = false;
  int64_t exit_code = 0;
  JDoEntry do_entry = nullptr;
  JFreeEntry free_entry = nullptr;
  JNounEntry get_entry = nullptr;
  JNounEntry set_entry = nullptr;
  JInterruptEntry interrupt_entry = nullptr;
  std::thread::id owner;
  void* instance = nullptr;
};

using JChars = std::string;  // UTF-8; J counts its bytes
using JData = std::variant<JChars, std::vector<int64_t>, std::vector<double>>;

struct JNoun {
  std::vector<int64_t> shape;
  JData data;
};

struct JVersionInfo {
  JInterruptEntry interrupt_entry = nullptr;
  void* instance = nullptr;
  std::string version;
};

struct JOutputPiece {
  int type;  // J's output type; 2 is error output
  std::string text;
};

// What J's callbacks see on this thread during a run.
struct JCapture {
  bool exited = false;
  int64_t exit_code = 0;
  std::vector<JOutputPiece> pieces;
  std::deque<std::string> pending;  // lines still to hand to J
  std::string input;                // the line last handed to J; lives until the next
};
JCapture& j_capture();
// The captured pieces joined in J's order, error output only when asked for;
// the pieces are taken.
std::string j_take_output(bool with_errors);

std::expected<JSession, std::string> j_open(std::string_view library_path);
std::expected<std::string, std::string> j_do(JSession& session, std::string_view code);
std::expected<JNoun, std::string> j_get(JSession& session, std::string_view name);
std::expected<void, std::string> j_set(JSession& session, std::string_view name, std::span<const int64_t> shape,
                                       const JData& data);
JVersionInfo j_version(JSession& session);
void j_interrupt(JInterruptEntry entry, void* instance) noexcept;
void j_free(JFreeEntry entry, void* instance) noexcept;
std::expected<void, std::string> j_check_thread(const JSession& session);

// The directory part of the library's path: none for an empty path or the
// root, empty for a bare file name.
std::expected<std::string, std::string> j_library_directory(std::string_view path);
// The sentence that runs profile.ijs of the directory.
std::string j_profile_sentence(std::string_view directory);

}  // namespace kavrel

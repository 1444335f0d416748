// A stand-in for the J engine's shared library, for the bridge's tests: the
// seven entries with the bridge's widths, and a handful of sentences it knows.
// It calls the callbacks only inside JDo, on JDo's thread.
//
// Sentences: the profile sentence (needs profile.ijs in the directory), the
// empty sentence, "9!:14 ''" (JSTUB_VERSION, or a failure when
// JSTUB_VERSION_FAIL is set), "A+B" of two integers, a bare noun name,
// "NAME =: 'text'" and "NAME =: numbers", "NAME =: 3 : 0" (reads lines through
// the input callback until ")"; the body becomes a text noun), "exit N",
// "wait" (until JInterrupt, or ten seconds). Anything else is a syntax error.
// Nouns "bool", "cplx", "boxed", "bytes" and "seven" exist from the start;
// JSetM refuses the name "refused"; JSTUB_FAIL_INIT makes JInit2 give null;
// each call is logged to JSTUB_LOG with its thread.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Output = void (*)(void*, int, const char*);
using Input = const char* (*)(void*, const char*);

// The type numbers are J's own codes: 1 boolean, 2 text, 4 integer, 8 floating, 16 complex, 32
// boxed. An empty shape means a single atom of rank 0.
struct Noun {
  int64_t type = 4;
  std::vector<int64_t> shape;
  std::string bytes;  // the atoms as J keeps them
};

struct Instance {
  std::string directory;
  Output output = nullptr;
  Input input = nullptr;
  // Atomic because JInterrupt may set it from another thread while JDo is polling it in "wait".
  std::atomic<bool> interrupted{false};
  std::map<std::string, Noun> nouns;
};

std::mutex log_mutex;

void log_call(const std::string& what) {
  const char* path = std::getenv("JSTUB_LOG");
  if (!path) return;
  char name[32] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  // Stays 0 in the log if the thread's attributes cannot be read.
  size_t stack = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }
  std::lock_guard lock(log_mutex);
  // Opened afresh for each entry and closed before the lock is released, so lines from different
  // threads stay whole and are on disk when the call returns.
  std::ofstream out(path, std::ios::app);
  out << what << "\tthread=" << std::hash<std::thread::id>{}(std::this_thread::get_id()) << "\tname=" << name
      << "\tstack=" << stack << "\n";
}

template <class T>
std::string bytes_of(const std::vector<T>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

Noun ints(std::vector<int64_t> shape, std::vector<int64_t> values) { return {4, std::move(shape), bytes_of(values)}; }

// Needs JSM to have installed the callback first. The text lives only as long as the call, so a
// receiver that wants to keep it must copy it.
void print(Instance* j, int type, const std::string& text) { j->output(j, type, text.c_str()); }

// Returns the failure code so that callers can report and leave in one statement.
int fail(Instance* j, const std::string& text) {
  print(j, 2, text + "\n");
  return 1;
}

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Succeeds only if the whole word is consumed. A leading underscore is J's minus sign, so "_5"
// gives -5, while "_" alone becomes "-", converts nothing and is refused.
bool parse_number(const std::string& word, double& out) {
  if (word.empty()) return false;
  std::string w = word;
  if (w[0] == '_') w[0] = '-';
  char* end = nullptr;
  out = std::strtod(w.c_str(), &end);
  return *end == 0;
}

std::string show(const Noun& n) {
  std::string out;
  // Text and booleans take one byte per atom, the rest are counted in eight-byte units. The shape
  // is ignored, so the 2 by 2 noun "bool" prints on one line as "1 0 0 1".
  const size_t count = n.type == 2 || n.type == 1 ? n.bytes.size() : n.bytes.size() / 8;
  if (n.type == 2) return n.bytes + "\n";
  for (size_t k = 0; k < count; ++k) {
    if (k) out += ' ';
    if (n.type == 1) out += std::to_string(int(n.bytes[k]));
    else if (n.type == 4) out += std::to_string(reinterpret_cast<const int64_t*>(n.bytes.data())[k]);
    else {
      char b[32];
      std::snprintf(b, sizeof b, "%g", reinterpret_cast<const double*>(n.bytes.data())[k]);
      out += b;
    }
  }
  return out + "\n";
}

int assign(Instance* j, const std::string& name, std::string value) {
  value = trim(value);
  if (value == "3 : 0") {
    std::string body;
    // Only a line that is exactly ")" ends the loop, so the callback must supply one and must
    // never return null.
    for (;;) {
      const char* line = j->input(j, "");
      log_call(std::string("input ") + line);
      if (std::strcmp(line, ")") == 0) break;
      if (!body.empty()) body += '\n';
      body += line;
    }
    j->nouns[name] = Noun{2, {int64_t(body.size())}, body};
    return 0;
  }
  // The length test keeps a lone quote from serving as both opening and closing quote.
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    const std::string text = value.substr(1, value.size() - 2);
    j->nouns[name] = Noun{2, {int64_t(text.size())}, text};
    return 0;
  }
  std::vector<double> numbers;
  bool whole = true;
  size_t at = 0;
  // Words are split at single spaces: for "1 2.5" the cuts fall at 1 and 5, then at becomes 6 and
  // the loop ends. Two spaces in a row give an empty word and so a syntax error. An empty value
  // skips the loop and makes an integer list of length 0.
  while (at < value.size()) {
    size_t space = value.find(' ', at);
    if (space == std::string::npos) space = value.size();
    double d = 0;
    if (!parse_number(value.substr(at, space - at), d)) return fail(j, "|syntax error");
    // One word with a point or exponent makes the whole list floating, since a noun has a single
    // type.
    whole = whole && value.substr(at, space - at).find_first_of(".e") == std::string::npos;
    numbers.push_back(d);
    at = space + 1;
  }
  Noun n;
  n.shape = {int64_t(numbers.size())};
  if (whole) {
    std::vector<int64_t> v(numbers.begin(), numbers.end());
    n.type = 4;
    n.bytes = bytes_of(v);
  } else {
    n.type = 8;
    n.bytes = bytes_of(numbers);
  }
  j->nouns[name] = std::move(n);
  return 0;
}

const std::string PROFILE_HEAD = "(3 : '0!:0 y')<BINPATH,'/profile.ijs'[ARGV_z_=:<'jconsole'[BINPATH_z_=:'";

int run(Instance* j, const std::string& s) {
  // The head itself ends in a quote, so the sentence must be longer than it for the last quote to
  // be a separate, closing one. This test also has to come before the search for "=:", which the
  // head contains.
  if (s.rfind(PROFILE_HEAD, 0) == 0 && s.size() > PROFILE_HEAD.size() && s.back() == '\'') {
    std::string directory;
    const std::string quoted = s.substr(PROFILE_HEAD.size(), s.size() - PROFILE_HEAD.size() - 1);
    for (size_t i = 0; i < quoted.size(); ++i) {
      // Undoes J's quote doubling: "o''k" becomes "o'k". A quote without a partner is an error,
      // and the end test stops the increment from running past the text.
      if (quoted[i] == '\'' && (i + 1 == quoted.size() || quoted[++i] != '\'')) return fail(j, "|syntax error");
      directory += quoted[i];
    }
    if (directory != j->directory) return fail(j, "|domain error: BINPATH is not the directory given to JInit2");
    j->nouns["BINPATH"] = Noun{2, {int64_t(directory.size())}, directory};
    // Checks only that the profile can be read; its contents are not run. BINPATH is already set
    // by then, even if this fails.
    if (access((directory + "/profile.ijs").c_str(), R_OK) != 0)
      return fail(j, "|file name error: " + directory + "/profile.ijs");
    return 0;
  }
  if (s.empty()) return 0;
  if (s == "9!:14 ''") {
    if (std::getenv("JSTUB_VERSION_FAIL")) return fail(j, "|domain error");
    const char* version = std::getenv("JSTUB_VERSION");
    print(j, 1, std::string(version ? version : "j9.6.2/j64/linux") + "\n");
    return 0;
  }
  if (s == "wait") {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The exchange clears the flag as it reads it, so one interrupt ends one wait. An interrupt
    // that arrived beforehand ends the next wait at once.
    while (!j->interrupted.exchange(false)) {
      if (std::chrono::steady_clock::now() > until) return fail(j, "|wait gave up");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fail(j, "|attention interrupt");
  }
  if (s.rfind("exit ", 0) == 0) {
    print(j, 1, "leaving\n");
    print(j, 2, "not shown\n");
    // The exit code travels as the pointer value itself: "exit 3" passes 3, which the receiver
    // must convert and not dereference.
    j->output(j, 5, reinterpret_cast<const char*>(intptr_t(std::atoll(s.c_str() + 5))));
    return 1;
  }
  // Comes before the search for "+", so that a quoted text such as 'a+b' can be assigned.
  if (const size_t is = s.find("=:"); is != std::string::npos) return assign(j, trim(s.substr(0, is)), s.substr(is + 2));
  if (const size_t plus = s.find('+'); plus != std::string::npos) {
    double a = 0, b = 0;
    if (!parse_number(trim(s.substr(0, plus)), a) || !parse_number(trim(s.substr(plus + 1)), b))
      return fail(j, "|syntax error");
    print(j, 1, std::to_string(int64_t(a + b)) + "\n");
    return 0;
  }
  const std::string name = trim(s);
  if (auto it = j->nouns.find(name); it != j->nouns.end()) {
    print(j, 1, show(it->second));
    return 0;
  }
  // A single unknown word is a value error; several words, or only spaces, are a syntax error.
  if (!name.empty() && name.find(' ') == std::string::npos) return fail(j, "|value error: " + name);
  return fail(j, "|syntax error");
}

}  // namespace

extern "C" {

// The caller owns the returned instance until JFree. The call is logged before the forced failure,
// so failed attempts show up too.
__attribute__((visibility("default"))) void* JInit2(const char* directory) {
  log_call(std::string("JInit2 ") + directory);
  if (std::getenv("JSTUB_FAIL_INIT")) return nullptr;
  auto* j = new Instance;
  j->directory = directory;
  // The explicit length is needed because the literal contains zero bytes.
  j->nouns["bool"] = Noun{1, {2, 2}, std::string("\1\0\0\1", 4)};
  j->nouns["cplx"] = Noun{16, {1}, std::string(16, '\0')};
  j->nouns["boxed"] = Noun{32, {1}, std::string(8, '\0')};
  // The literal is split because "\xffb" would be read as one hex escape.
  j->nouns["bytes"] = Noun{2, {3}, "a\xff" "b"};
  j->nouns["seven"] = ints({}, {7});
  return j;
}

__attribute__((visibility("default"))) int JSM(void* jt, void* words[5]) {
  auto* j = static_cast<Instance*>(jt);
  j->output = reinterpret_cast<Output>(words[0]);
  j->input = reinterpret_cast<Input>(words[2]);
  // Logs 1 for each of the two unused slots that is null, then the fifth word as a number: "JSM 11
  // 3" means both null and 3.
  log_call("JSM " + std::to_string(words[1] == nullptr) + std::to_string(words[3] == nullptr) + " " +
           std::to_string(reinterpret_cast<intptr_t>(words[4])));
  return 0;
}

__attribute__((visibility("default"))) int JDo(void* jt, const char* sentence) {
  log_call(std::string("JDo ") + sentence);
  return run(static_cast<Instance*>(jt), sentence);
}

// The shape and data addresses point into the stored noun, so they hold only until it is
// reassigned or the instance is freed. An unknown name returns 1 and leaves the outputs untouched.
__attribute__((visibility("default"))) int JGetM(void* jt, const char* name, int64_t* type, int64_t* rank,
                                                 int64_t* shape, int64_t* data) {
  log_call(std::string("JGetM ") + name);
  auto* j = static_cast<Instance*>(jt);
  auto it = j->nouns.find(name);
  if (it == j->nouns.end()) return 1;
  *type = it->second.type;
  *rank = int64_t(it->second.shape.size());
  *shape = reinterpret_cast<int64_t>(it->second.shape.data());
  *data = reinterpret_cast<int64_t>(it->second.bytes.data());
  return 0;
}

__attribute__((visibility("default"))) int JSetM(void* jt, const char* name, int64_t* type, int64_t* rank,
                                                 int64_t* shape, int64_t* data) {
  log_call(std::string("JSetM ") + name);
  if (std::strcmp(name, "refused") == 0) return 1;
  auto* j = static_cast<Instance*>(jt);
  Noun n;
  n.type = *type;
  const auto* dims = reinterpret_cast<const int64_t*>(*shape);
  // Starting at 1 gives a rank 0 noun its one atom. Dimensions 2 and 3 give 6 atoms, or 48 bytes
  // of integers.
  size_t count = 1;
  for (int64_t k = 0; k < *rank; ++k) {
    n.shape.push_back(dims[k]);
    count *= size_t(dims[k]);
  }
  const size_t width = n.type == 2 ? 1 : 8;
  n.bytes.assign(reinterpret_cast<const char*>(*data), count * width);
  j->nouns[name] = std::move(n);
  return 0;
}

#ifndef JSTUB_WITHOUT_INTERRUPT
// Only raises the flag; the thread inside "wait" notices it at its next poll, about a millisecond
// later.
__attribute__((visibility("default"))) int JInterrupt(void* jt) {
  log_call("JInterrupt");
  static_cast<Instance*>(jt)->interrupted.store(true);
  return 0;
}
#endif

// No other call may be using the instance, and addresses obtained from JGetM are dead afterwards.
__attribute__((visibility("default"))) int JFree(void* jt) {
  log_call("JFree");
  delete static_cast<Instance*>(jt);
  return 0;
}

}  // extern "C"

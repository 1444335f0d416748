/*
 * Installs kernel descriptions into throwaway directories and checks where they land, the exact
 * text of kernel.json, and what happens to whatever stood there before. The fixture gives each
 * test a fresh root and clears the environment variables that steer the search, so a test sets
 * just what it needs. Most tests go through install, which fixes the command, display name and
 * language, and then read the result back from disk. Failures are checked by error kind and
 * message, and for bad names by comparing the directory tree before and after.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "gantrel/src/kernelspec.hpp"

namespace gantrel {
namespace {

namespace fs = std::filesystem;
namespace json = kavrel::json;

// The order matters: saved values are matched to these names by index, and the table of locations
// fills its values in the same order.
const char* const kEnvNames[] = {"JUPYTER_DATA_DIR", "XDG_DATA_HOME", "HOME"};

// A fresh directory of its own and the three variables the writer reads, put back afterwards.
class KernelspecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "kernelspec-XXXXXX").string();
    // mkdtemp writes the generated name over the X's, so it needs the string's own writable
    // buffer.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    for (const char* name : kEnvNames) {
      const char* v = std::getenv(name);
      // The value is copied before the variable is unset, since the pointer from getenv may not
      // outlive that change.
      saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    // Bounded by what was saved: if SetUp stopped before reading the variables, none of them is
    // touched.
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) setenv(kEnvNames[i], saved_[i]->c_str(), 1);
      else unsetenv(kEnvNames[i]);
    }
    // The error code form keeps a failed cleanup from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Every path under the root, for checking that nothing changed.
  std::vector<std::string> tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) out.push_back(e.path().string());
    // Directory iteration has no fixed order, so two listings can be compared only after sorting.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Without a prefix the target comes from the environment variables; with one, they are not
  // needed.
  EngineResult<fs::path> install(std::string_view name, const std::optional<fs::path>& prefix = std::nullopt,
                                 const json::Value& extra = message_mode()) {
    return write_kernelspec(name, {"a", "b"}, "K", "k", extra, prefix);
  }

  static json::Value message_mode() {
    return json::Value::object({{"interrupt_mode", json::Value::string("message")}});
  }

  fs::path root_;
  // An empty optional means the variable was unset, which is kept apart from set but empty so that
  // both can be restored exactly.
  std::vector<std::optional<std::string>> saved_;
};

// A file that cannot be opened reads as an empty string, so a missing kernel.json shows up as a
// text mismatch.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void touch(const fs::path& p, const char* text = "x") {
  std::ofstream(p, std::ios::binary) << text;
}

// The extra key follows the three fixed ones, and there is no newline after the closing brace.
constexpr const char* kExample =
    "{\n"
    "  \"argv\": [\n"
    "    \"a\",\n"
    "    \"b\"\n"
    "  ],\n"
    "  \"display_name\": \"K\",\n"
    "  \"language\": \"k\",\n"
    "  \"interrupt_mode\": \"message\"\n"
    "}";

TEST_F(KernelspecTest, WhereTheKernelGoes) {
  struct Case {
    const char* jupyter_data_dir; // null: unset; all relative to the test's root
    const char* xdg_data_home;
    const char* home;
    const char* prefix;
    const char* expected; // null: "no home directory"
  };
  // The prefix wins over the variables, then come JUPYTER_DATA_DIR, XDG_DATA_HOME and HOME. A
  // variable set to an empty string counts as unset: "" with "x" goes on to x/jupyter.
  const Case cases[] = {
      {"jd", nullptr, "h", nullptr, "jd/kernels/k"},
      {"jd", "x", "h", nullptr, "jd/kernels/k"},
      {"", "x", "h", nullptr, "x/jupyter/kernels/k"},
      {"", "", "h", nullptr, "h/.local/share/jupyter/kernels/k"},
      {nullptr, nullptr, "h", nullptr, "h/.local/share/jupyter/kernels/k"},
      {nullptr, "x", nullptr, nullptr, "x/jupyter/kernels/k"},
      {"jd", "x", "h", "opt/env", "opt/env/share/jupyter/kernels/k"},
      {nullptr, nullptr, nullptr, "opt/env", "opt/env/share/jupyter/kernels/k"},
      {nullptr, nullptr, nullptr, nullptr, nullptr},
      {"", "", "", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const char* values[] = {c.jupyter_data_dir, c.xdg_data_home, c.home};
    for (std::size_t i = 0; i < 3; ++i) {
      // Three states are kept apart: unset, set to empty, and a path under the root. Joining an
      // empty value to the root would give a real path and lose the middle one.
      if (!values[i]) unsetenv(kEnvNames[i]);
      else if (!*values[i]) setenv(kEnvNames[i], "", 1);
      else setenv(kEnvNames[i], (root_ / values[i]).c_str(), 1);
    }
    std::optional<fs::path> prefix;
    if (c.prefix) prefix = root_ / c.prefix;
    auto dir = install("k", prefix);
    std::string label = std::string(c.expected ? c.expected : "(no home)");
    if (!c.expected) {
      ASSERT_FALSE(dir.has_value()) << label;
      EXPECT_EQ(dir.error().kind, EngineErrorKind::Unavailable);
      EXPECT_EQ(engine_error_fmt(dir.error()), "no home directory");
      EXPECT_TRUE(tree().empty()) << label;
    } else {
      ASSERT_TRUE(dir.has_value()) << label << ": " << engine_error_fmt(dir.error());
      EXPECT_EQ(*dir, root_ / c.expected);
      EXPECT_EQ(slurp(*dir / "kernel.json"), kExample) << label;
    }
    // The next row needs an empty root, or the check that a failed install creates nothing would
    // see leftovers.
    fs::remove_all(root_);
    fs::create_directory(root_);
  }
}

TEST_F(KernelspecTest, DataDirectoryIsTakenAsGiven) {
  // Neither the tilde nor the dot-dot is resolved. The test asks for paths and installs nothing,
  // so no such directory appears.
  setenv("JUPYTER_DATA_DIR", "~/rel/../jd", 1);
  auto dir = jupyter_data_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_EQ(dir->string(), "~/rel/../jd");
  auto kernels = kernels_dir(std::nullopt);
  ASSERT_TRUE(kernels.has_value());
  EXPECT_EQ(kernels->string(), "~/rel/../jd/kernels");
}

TEST_F(KernelspecTest, FileLayout) {
  struct Case {
    std::vector<std::string> argv;
    json::Value extra;
    const char* text;
  };
  // Covers nested and empty containers, escapes, and 1.50, whose trailing zero must survive. Its
  // language key replaces the one passed as an argument.
  auto parsed = json::parse(R"({"language": "j", "meta": {"n": 1.50, "ok": true, "none": null,
      "list": [[], {}, ["x"]]}, "empty": {}, "quote": "a\"b\\c\n"})");
  ASSERT_TRUE(parsed.has_value());
  const Case cases[] = {
      {{"a", "b"}, message_mode(), kExample},
      {{}, json::Value::object(), "{\n  \"argv\": [],\n  \"display_name\": \"K\",\n  \"language\": \"k\"\n}"},
      // an extra key among the first three keeps its place; nesting indents by two per level
      {{"kvr"}, *parsed,
       "{\n"
       "  \"argv\": [\n"
       "    \"kvr\"\n"
       "  ],\n"
       "  \"display_name\": \"K\",\n"
       "  \"language\": \"j\",\n"
       "  \"meta\": {\n"
       "    \"n\": 1.50,\n"
       "    \"ok\": true,\n"
       "    \"none\": null,\n"
       "    \"list\": [\n"
       "      [],\n"
       "      {},\n"
       "      [\n"
       "        \"x\"\n"
       "      ]\n"
       "    ]\n"
       "  },\n"
       "  \"empty\": {},\n"
       "  \"quote\": \"a\\\"b\\\\c\\n\"\n"
       "}"},
  };
  // The rows share one target, so each install also replaces the file of the row before.
  for (const auto& c : cases) {
    auto dir = write_kernelspec("k", c.argv, "K", "k", c.extra, root_);
    ASSERT_TRUE(dir.has_value()) << engine_error_fmt(dir.error());
    EXPECT_EQ(slurp(*dir / "kernel.json"), c.text);
  }
}

TEST_F(KernelspecTest, ReinstallStartsFromScratch) {
  auto first = install("k", root_);
  ASSERT_TRUE(first.has_value());
  // Leaves a file and a nested directory behind, so that the second install has to clear a tree
  // and not just overwrite kernel.json.
  touch(*first / "stray.txt");
  fs::create_directories(*first / "sub" / "deeper");
  touch(*first / "sub" / "deeper" / "f");
  auto second = install("k", root_);
  ASSERT_TRUE(second.has_value()) << engine_error_fmt(second.error());
  EXPECT_EQ(*second, *first);
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(*second)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"kernel.json"});
  EXPECT_EQ(slurp(*second / "kernel.json"), kExample);
}

TEST_F(KernelspecTest, LinkAtTheKernelPathIsRemovedNotFollowed) {
  fs::path kernels = root_ / "share" / "jupyter" / "kernels";
  fs::create_directories(kernels);
  fs::path target = root_ / "elsewhere";
  fs::create_directory(target);
  touch(target / "keep.txt", "mine");
  fs::create_directory_symlink(target, kernels / "k");
  // This link points to nothing. A check that follows links would report the path as free, yet the
  // link is still in the way.
  fs::create_symlink(root_ / "missing", kernels / "dangling");

  for (const char* name : {"k", "dangling"}) {
    auto dir = install(name, root_);
    ASSERT_TRUE(dir.has_value()) << name << ": " << engine_error_fmt(dir.error());
    EXPECT_FALSE(fs::is_symlink(*dir)) << name;
    EXPECT_TRUE(fs::is_directory(*dir)) << name;
    EXPECT_EQ(slurp(*dir / "kernel.json"), kExample);
  }
  // Clearing the link must not reach through it: the target keeps its file, gains no kernel.json,
  // and the missing target is not created.
  EXPECT_EQ(slurp(target / "keep.txt"), "mine");
  EXPECT_FALSE(fs::exists(target / "kernel.json"));
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(KernelspecTest, DiskFailuresAreIoErrors) {
  fs::path kernels = root_ / "share" / "jupyter" / "kernels";
  fs::create_directories(kernels);
  // Unlike a link or an old kernel directory, a plain file here makes the install fail.
  touch(kernels / "k", "not a kernel");
  touch(root_ / "file");
  const std::string not_dir = std::string("I/O failed: ") + std::strerror(ENOTDIR);

  // a file standing at the kernel's path is not deleted
  auto dir = install("k", root_);
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().kind, EngineErrorKind::Io);
  EXPECT_EQ(engine_error_fmt(dir.error()), not_dir);
  EXPECT_EQ(slurp(kernels / "k"), "not a kernel");

  // a parent that is a file
  dir = install("k", root_ / "file");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().kind, EngineErrorKind::Io);
  EXPECT_EQ(engine_error_fmt(dir.error()), not_dir);
}

TEST_F(KernelspecTest, PermissionsFollowTheUmask) {
  // The umask belongs to the whole process, so it is put back before the first assertion can leave
  // the test.
  mode_t old = umask(027);
  auto dir = install("k", root_);
  umask(old);
  ASSERT_TRUE(dir.has_value());
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  // Directories ask for 0777 and files for 0666; with 027 masked out that leaves 0750 and 0640.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat((root_ / "share").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  ASSERT_EQ(stat((*dir / "kernel.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(KernelspecTest, BadNamesTouchNothing) {
  // Installed kernels and their parents, which "." or ".." would wipe out if the name were joined.
  auto existing = install("a", root_);
  ASSERT_TRUE(existing.has_value());
  // Points the lookup without a prefix at the same kernels directory that the prefix leads to, so
  // both rounds put the same installed kernel at risk.
  setenv("JUPYTER_DATA_DIR", (root_ / "share" / "jupyter").c_str(), 1);
  const auto before = tree();
  using namespace std::string_view_literals;
  // The sv suffix keeps embedded null characters. As plain C strings the last two would shrink to
  // an empty name and to a, which is valid.
  for (std::string_view name : {""sv, "."sv, ".."sv, "a/b"sv, "a/"sv, "../k"sv, "/abs"sv, "x/.."sv, "\0"sv, "a\0"sv}) {
    for (bool with_prefix : {true, false}) {
      auto dir = with_prefix ? install(name, root_) : install(name);
      ASSERT_FALSE(dir.has_value()) << '"' << name << '"';
      EXPECT_EQ(dir.error().kind, EngineErrorKind::InvalidInput);
      EXPECT_EQ(engine_error_fmt(dir.error()), "invalid kernel name: " + std::string(name));
      EXPECT_EQ(tree(), before) << '"' << name << '"';
    }
  }
  EXPECT_EQ(slurp(*existing / "kernel.json"), kExample);
}

}  // namespace
}  // namespace gantrel

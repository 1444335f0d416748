/*
 * Checks path text, bounded file reads, glob patterns and the •path function of the language.
 * Splitting, joining and making absolute work on the text of a path: ".." is kept, since removing
 * it could change the target when a symbolic link is involved. Glob patterns are compiled first
 * and then matched against whole paths. The •path cases run source through a session and cover the
 * same splitting and joining, there and back, over arrays as well. The bounded read is the one
 * test here that writes a file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "base/path_text.hpp"
#include "base/posix_io.hpp"
#include "eval_harness.hpp"
#include "files/glob.hpp"

namespace kavrel {
namespace {

TEST(PathText, Parts) {
  struct Row {
    const char* path;
    const char *parent, *name, *stem, *extension;
  };
  // The extension starts after the last dot of the name, so "archive.tar.gz" splits into
  // "archive.tar" and "gz". A leading dot starts none, and the lone final dot of "a." appears in
  // neither stem nor extension. A trailing slash or "/." is ignored when finding the name, but a
  // final ".." leaves the name empty and the rest as parent. A "." inside the path is dropped,
  // while the one leading "./a" stays as the parent.
  const Row rows[] = {
      {"data/sales.csv", "data", "sales.csv", "sales", "csv"},
      {"archive.tar.gz", "", "archive.tar.gz", "archive.tar", "gz"},
      {".profile", "", ".profile", ".profile", ""},
      {"a.", "", "a.", "a", ""},
      {"/", "", "", "", ""},
      {"", "", "", "", ""},
      {".", "", "", "", ""},
      {"a/..", "a", "", "", ""},
      {"a/b/", "a", "b", "b", ""},
      {"a/b/.", "a", "b", "b", ""},
      {"a//b", "a", "b", "b", ""},
      {"/a", "/", "a", "a", ""},
      {"a", "", "a", "a", ""},
      {"./a", ".", "a", "a", ""},
      {"a/b/..", "a/b", "", "", ""},
      {"a/./b", "a", "b", "b", ""},
      {"/x/y/../z/", "/x/y/..", "z", "z", ""},
  };
  for (const Row& r : rows) {
    PathSplit p = split_path(r.path);
    EXPECT_EQ(p.parent, r.parent) << r.path;
    EXPECT_EQ(p.name, r.name) << r.path;
    EXPECT_EQ(p.stem, r.stem) << r.path;
    EXPECT_EQ(p.extension, r.extension) << r.path;
  }
}

TEST(PathText, JoinAndAbsolute) {
  // An empty second part still adds the separator, which marks the result as a directory.
  EXPECT_EQ(join_path("data", ""), "data/");
  EXPECT_EQ(join_path("data/", "x"), "data/x");
  EXPECT_EQ(join_path("", "x"), "x");
  EXPECT_EQ(join_path("scripts", "./data.csv"), "scripts/./data.csv");
  // An absolute second part replaces the first.
  EXPECT_EQ(join_path("d", "/abs"), "/abs");
  // Single dots and doubled slashes go, but ".." and a trailing slash stay. A final "/." two lines
  // below leaves no slash behind.
  EXPECT_EQ(absolute_path_text("x/./y/../z/", "/w"), "/w/x/y/../z/");
  EXPECT_EQ(absolute_path_text("./d.csv", "/p"), "/p/d.csv");
  EXPECT_EQ(absolute_path_text("/a//b/.", "/w"), "/a/b");
  // POSIX lets exactly two leading slashes have a special meaning, so they are kept, while three
  // or more count as one.
  EXPECT_EQ(absolute_path_text("//a", "/w"), "//a");
  EXPECT_EQ(absolute_path_text("///a", "/w"), "/a");
  EXPECT_EQ(absolute_path_text(".", "/w"), "/w");
}

// The bound holds in bytes, or in characters of UTF-8 (never more than the
// bytes, so they are counted only past that many), and a read just at it passes.
TEST(BoundedRead, LimitInBytesOrCharacters) {
  struct Row {
    const char* content;
    uint64_t limit;
    bool characters;
    bool fits;
  };
  const Row rows[] = {
      {"abcdef", 6, false, true},  {"abcdefg", 6, false, false},
      {"a\xC3\xA9" "a\xC3\xA9", 4, true, true},    // six bytes, four characters
      {"a\xC3\xA9" "a\xC3\xA9" "a", 4, true, false},  // five characters
      {"\xE2\x88\x91\xE2\x88\x91", 2, true, true},  // two of three bytes each
      {"", 0, true, true},         {"x", 0, true, false},
  };
  // The process id in the name keeps test runs going on at the same time from overwriting each
  // other's file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kavrel-bounded-" + std::to_string(getpid()))).string();
  for (const Row& r : rows) {
    {
      // Mode "wb" empties the file, so nothing of the previous row remains. It must be closed
      // before the read, or the content could still sit in the stream's buffer.
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      std::fputs(r.content, f);
      std::fclose(f);
    }
    auto read = read_file_bounded(path, ReadBound{r.limit, r.characters}, [] { return false; });
    EXPECT_EQ(bool(read), r.fits) << r.content;
    if (read) {
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(read->data()), read->size()), r.content);
    } else {
      // Exceeding the bound is an error, not a shortened result.
      EXPECT_EQ(read.error(), std::make_error_code(std::errc::file_too_large)) << r.content;
    }
  }
  std::remove(path.c_str());
}

TEST(Glob, Matches) {
  struct Row {
    const char* glob;
    const char* path;
    bool match;
  };
  const Row rows[] = {
      {"*.csv", "x.csv", true},
      {"*.csv", "sub/y.csv", false},
      {"**/*.csv", "sub/y.csv", true},
      {"**/*.csv", "x.csv", true},
      {"**/*.csv", "a/b/c/y.csv", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a", false},
      {"a/**/z", "a/z", true},
      {"a/**/z", "a/b/c/z", true},
      {"a/**/z", "az", false},
      {"**", "any/thing", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "/.txt", false},
      {"?", "é", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"{a,b}.csv", "b.csv", true},
      {"{a,b}.csv", "c.csv", false},
      {"a{,b}", "a", false},
      {"a{,b}", "ab", true},
      {"{*.csv,*.tsv}", "x.tsv", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"x,y", "x,y", true},
      {"A*", "abc", false},
      {"*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Row& r : rows) {
    auto g = Glob::compile(r.glob);
    ASSERT_TRUE(g) << r.glob << ": " << g.error();
    EXPECT_EQ(g->matches(r.path), r.match) << r.glob << " on " << r.path;
  }
}

TEST(Glob, Errors) {
  struct Row {
    const char* glob;
    const char* reason;
  };
  const Row rows[] = {
      {"a**", "invalid use of **; must be one path component"},
      {"**a", "invalid use of **; must be one path component"},
      {"[ab", "unclosed character class; missing ']'"},
      {"[z-a]", "invalid range; 'z' > 'a'"},
      {"a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"},
      {"{a", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"},
      {"{a,{b}}", "nested alternate groups are not allowed"},
      {"a\\", "dangling '\\'"},
  };
  for (const Row& r : rows) {
    auto g = Glob::compile(r.glob);
    ASSERT_FALSE(g) << r.glob;
    // The message quotes the pattern exactly as written, then gives the reason.
    EXPECT_EQ(g.error(), "error parsing glob '" + std::string(r.glob) + "': " + r.reason);
  }
}

TEST(SystemPath, SplitAndJoin) {
  auto s = session_new();
  // Expected displays of nested arrays come from running a simpler expression in a session of its
  // own, so these rows compare values and do not fix the display format.
  auto show_of = [](const char* code) { return show(run_source(*session_new(), code, RunOptions{})); };
  struct Case {
    const char* source;
    std::string expected;
  };
  // The span after "@" counts UTF-8 bytes and covers the function name alone: "•path" is 3 + 4 = 7
  // bytes, hence 0-7, and "⁻¹" adds 3 + 2, hence 0-12. The inverse builds from parent, stem and
  // extension. It accepts "name" but does not use it, so a record made by •path can be passed
  // straight back. An empty extension adds no dot. A single stem is paired with every parent, but
  // lists of 2 and 3 fail with LENGTH.
  const Case cases[] = {
      {"(•path \"data/sales.csv\").parent", "\"data\""},
      {"(•path \"data/sales.csv\").extension", "\"csv\""},
      {"(•path \"data/sales.csv\").name", "\"sales.csv\""},
      {"⍴(•path 2 2⍴\"a.b\" \"c\" \"d/e\" \"f.\").stem", "<2 2>"},
      {"(•path 2 2⍴\"a.b\" \"c\" \"d/e\" \"f.\").stem", show_of("2 2⍴\"a\" \"c\" \"e\" \"f\"")},
      {"⍴(•path 0⍴⊂\"\").name", "<0>"},
      {"•path 3", "DOMAIN a path must be text @0-7"},
      {"[\"absolute\":2] •path \"x\"", "DOMAIN expected a Boolean @15-22"},
      {"•path⁻¹ [\"parent\":\"data\" \"stem\":\"sales\" \"extension\":\"tsv\"]", "\"data/sales.tsv\""},
      {"•path⁻¹ [\"stem\":\"a\"]", "\"a\""},
      {"•path⁻¹ [\"stem\":\"a\" \"extension\":\"\"]", "\"a\""},
      {"•path⁻¹ [\"parent\":\"data\"]", "\"data/\""},
      {"•path⁻¹ [\"name\":\"n\"]", show_of("\"\"")},
      {"•path⁻¹ •path \"/r/x.y\"", "\"/r/x.y\""},
      {"•path⁻¹ [\"size\":1]", "DOMAIN unknown path part: size @0-12"},
      {"•path⁻¹ [\"stem\":3]", "DOMAIN expected text @0-12"},
      {"•path⁻¹ [\"parent\":(\"p\" \"q\") \"stem\":\"s\"]", show_of("\"p/s\" \"q/s\"")},
      {"•path⁻¹ [\"parent\":(\"p\" \"q\") \"stem\":(\"s\" \"t\" \"u\")]",
       "LENGTH •path⁻¹ needs a record of path parts that agree @0-12"},
      {"1 •path⁻¹ [\"stem\":\"a\"]", "SYNTAX •path⁻¹ is monadic @2-14"},
  };
  for (const Case& c : cases) EXPECT_EQ(show(run_source(*s, c.source, RunOptions{})), c.expected) << c.source;
}

}  // namespace
}  // namespace kavrel

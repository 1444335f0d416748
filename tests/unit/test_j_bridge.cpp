/*
 * Checks three string-handling parts of the J bridge: cutting the directory from a library path,
 * building the profile sentence from a directory and taking captured output. The last works on the
 * shared buffer behind j_capture, which j_take_output empties, so the test refills it before each
 * new situation.
 */
#include <gtest/gtest.h>

#include "j/bridge.hpp"

namespace kavrel {
namespace {

TEST(JBridge, LibraryDirectory) {
  // Trailing and doubled slashes add no part of their own. A bare file name gives an empty
  // directory, but a path with no file part gives an error.
  struct Case {
    const char* path;
    const char* directory;  // nullptr: none
  } cases[] = {
      {"/usr/lib/libj.so", "/usr/lib"}, {"/libj.so", "/"},     {"libj.so", ""},  {"a//libj.so", "a"},
      {"./libj.so", "."},               {"dir/libj.so/", "dir"}, {"/", nullptr}, {"", nullptr}, {"//", nullptr},
      {"a\xff/libj.so", "a\uFFFD"},
  };
  for (const Case& c : cases) {
    auto got = j_library_directory(c.path);
    if (c.directory) {
      ASSERT_TRUE(got) << c.path;
      EXPECT_EQ(*got, c.directory) << c.path;
    } else {
      EXPECT_EQ(got, std::unexpected(std::string("the libj path has no directory"))) << c.path;
    }
  }
}

TEST(JBridge, ProfileSentenceQuotesTheDirectory) {
  EXPECT_EQ(j_profile_sentence("/opt/j"),
            "(3 : '0!:0 y')<BINPATH,'/profile.ijs'[ARGV_z_=:<'jconsole'[BINPATH_z_=:'/opt/j'");
  // A quote inside a J string is written twice; the newline goes in unchanged.
  EXPECT_TRUE(j_profile_sentence("it's\n").ends_with("=:'it''s\n'"));
}

TEST(JBridge, OutputLeavesErrorsOutUnlessAsked) {
  j_capture().pieces = {{1, "a"}, {2, "b"}, {1, "c"}};
  EXPECT_EQ(j_take_output(false), "ac");
  // Pieces left out are dropped too, so the 2 piece cannot turn up in a later call.
  EXPECT_TRUE(j_capture().pieces.empty());
  j_capture().pieces = {{1, "a"}, {2, "b"}};
  EXPECT_EQ(j_take_output(true), "ab");
  EXPECT_EQ(j_take_output(true), "");
}

}  // namespace
}  // namespace kavrel

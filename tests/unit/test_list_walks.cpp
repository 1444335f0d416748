// Loops over lists: windows, rearranged keys, search probes, data formats,
// plots, index texts and the J output.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>

#include "array/keys.hpp"
#include "array/list_walks.hpp"
#include "base/utf8.hpp"
#include "files/paths.hpp"
#include "items.hpp"
#include "number/rational.hpp"
#include "search/hash_index.hpp"
#include "xml/elements.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

const SourceSpan span{};

}
TEST(SingleNumberOf, RealScalarsOnly) {
  Item r0 = array_from_items(Dims{}, {I(4)}).value();
  Item r1 = vec({I(4)});
  struct Case {
    Item item;
    std::optional<double> want;
  } cases[] = {{B(true), 1.0}, {I(-3), -3.0}, {F(2.5), 2.5}, {r0, 4.0}, {r1, std::nullopt},
               {Z(1, 2), std::nullopt}, {C(U'a'), std::nullopt}, {Item::rational_box(Rational::from_i64_pair(1, 3)), std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(single_number_of(c.item), c.want) << item_debug(c.item);
}

TEST(FloatBuckets, KeysAndNeighbours) {
  EXPECT_EQ(float_bucket_key(-0.0), float_bucket_key(0.0));
  EXPECT_EQ(float_bucket_key(NaN), (uint64_t(1) << 55) - 1);
  EXPECT_EQ(float_neighbour_bucket(NaN), uint64_t(1) << 55);
  // Order is kept across the sign.
  EXPECT_LT(float_bucket_key(-1.0), float_bucket_key(0.0));
  EXPECT_LT(float_bucket_key(1.0), float_bucket_key(2.0));
  // The neighbour lies on the side of the half the image falls in.
  double x = 1.0;
  uint64_t image = std::bit_cast<uint64_t>(x) | (uint64_t(1) << 63);
  uint64_t k = float_bucket_key(x);
  EXPECT_EQ(float_neighbour_bucket(x), (image & 0x100) ? k + 1 : k - 1);
  // A negative value has its bits inverted; every NaN shares one bucket.
  EXPECT_EQ(float_bucket_key(-INF), ~std::bit_cast<uint64_t>(-INF) >> 9);
  EXPECT_EQ(float_bucket_key(-NaN), float_bucket_key(NaN));
}

TEST(PathParts, SplitsAnAbsolutePath) {
  struct Case {
    const char* path;
    PathParts want;
  } cases[] = {
      {"/a/b/c.txt", {"/a/b", "c.txt", "c", "txt"}},
      {"/a/b/c", {"/a/b", "c", "c", ""}},
      {"/a/.hidden", {"/a", ".hidden", ".hidden", ""}},
      {"/a/x.tar.gz", {"/a", "x.tar.gz", "x.tar", "gz"}},
      // Links and ".." are not looked at; "." goes.
      {"/a/./b/../c/", {"/a/b/..", "c", "c", ""}},
      {"//x", {"/", "x", "x", ""}},
  };
  for (const Case& c : cases) {
    PathParts p = path_parts(c.path, nullptr, span).value();
    EXPECT_EQ(p.parent, c.want.parent) << c.path;
    EXPECT_EQ(p.name, c.want.name) << c.path;
    EXPECT_EQ(p.stem, c.want.stem) << c.path;
    EXPECT_EQ(p.extension, c.want.extension) << c.path;
  }
  std::function<std::string(std::string_view)> resolve = [](std::string_view p) { return "/src/" + std::string(p); };
  EXPECT_EQ(path_parts("d/e.kv", &resolve, span).value().parent, "/src/d");
  // A relative path is made absolute against the current directory.
  EXPECT_EQ(path_parts("e.kv", nullptr, span).value().parent, std::filesystem::current_path().string());
  EXPECT_EQ(path_parts("", nullptr, span).error().message, ": cannot make an empty path absolute");
}

// Characters are counted a word of bytes at a time: sequences of every
// length at every place around the words' ends, and texts about the size a
// block holds, with and without an arena (whose texts outlive it).
TEST(CharVectorOfText, EveryCharacterAtEveryPlace) {
  const std::u32string units[] = {U"a", U"é", U"€", U"😀"};
  std::vector<std::u32string> texts = {U"", std::u32string(64, U'x'), std::u32string(65, U'x'),
                                       std::u32string(63, U'x') + U"😀", std::u32string(64, U'é')};
  for (const std::u32string& u : units)
    for (size_t before = 0; before < 18; ++before)
      for (size_t after : {0, 1, 7, 9}) texts.push_back(std::u32string(before, U'b') + u + std::u32string(after, U'€'));
  std::vector<std::pair<Item, std::u32string>> made;
  {
    BlockArena arena;
    for (const std::u32string& t : texts) {
      std::string bytes;
      for (char32_t c : t) append_utf8(bytes, c);
      made.emplace_back(char_vector_of_text(bytes), t);
      made.emplace_back(char_vector_of_text(bytes, &arena), t);
    }
  }
  for (const auto& [got, want] : made) {
    std::string why;
    EXPECT_TRUE(same_result(got, chars(want), why)) << why << " " << want.size();
  }
}

TEST(XmlNamespaces, ReservedAndDeclaredAreSkipped) {
  std::vector<XmlNamespace> wanted = {{"xml", "http://www.w3.org/XML/1998/namespace"}, {"", "urn:d"}, {"p", "urn:p"},
                                      {"q", "urn:q"}, {"p", "urn:p"}};
  std::vector<XmlNamespace> declared = {{"q", "urn:q"}};
  std::vector<XmlAttribute> got = xml_namespace_attributes(wanted, declared);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name, "xmlns");
  EXPECT_EQ(got[0].value, "urn:d");
  EXPECT_EQ(got[1].name, "xmlns:p");
  EXPECT_EQ(got[1].value, "urn:p");
}

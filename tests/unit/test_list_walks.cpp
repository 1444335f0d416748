// Loops over lists: windows, rearranged keys, search probes, data formats,
// plots, index texts and the J output.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>

#include "array/keys.hpp"
#include "array/list_walks.hpp"
#include "items.hpp"

using namespace kavrel;
using namespace kavrel::test;

namespace {

const SourceSpan span{};

std::vector<Text> texts(std::vector<const char*> xs) {
  std::vector<Text> out;
  for (const char* x : xs) out.push_back(x ? make_text(x) : Text{});
  return out;
}

std::vector<std::string> strings(const std::vector<Text>& ts) {
  std::vector<std::string> out;
  for (const Text& t : ts) out.push_back(t ? t->text : "-");
  return out;
}

}  // namespace

TEST(WindowStep, MovementsSizesAndPadding) {
  const int64_t moves[] = {2, 0};
  WindowSpec w = window_step(3, moves, 0, 7, span).value();
  EXPECT_EQ(w.size, 3u);
  EXPECT_EQ(w.movement, 2u);
  EXPECT_FALSE(w.padded);
  // Beyond the movement list the movement is 1.
  EXPECT_EQ(window_step(3, moves, 5, 7, span).value().movement, 1u);
  expect_error(window_step(3, moves, 1, 7, span), ErrorCode::Domain, "window movements must be positive");
  // floor(7/2) = 3 must be below the axis length.
  expect_error(window_step(-7, {}, 0, 3, span), ErrorCode::Domain, "padded window is too large for the argument");
  WindowSpec p = window_step(-7, {}, 0, 4, span).value();
  EXPECT_EQ(p.size, 7u);
  EXPECT_TRUE(p.padded);
  EXPECT_EQ(window_step(INT64_MIN, {}, 0, UINT64_MAX, span).value().size, uint64_t(1) << 63);
  // The counts these steps feed.
  const uint64_t len[] = {7};
  const WindowSpec specs[][1] = {{{3, 2, false}}, {{4, 2, true}}, {{3, 2, true}}};
  const uint64_t want[] = {3, 3, 4};
  for (size_t i = 0; i < 3; i++) EXPECT_EQ(window_counts(len, specs[i])[0], want[i]) << i;
}

TEST(WindowAxisKeys, OnlyPaddedKeyedAxesGetKeys) {
  Ref<AxisKeys> keys = axis_keys_new(texts({"a", "b", "c"})).value();
  const uint64_t picks[] = {2, 0};
  EXPECT_FALSE(window_axis_keys({3, 1, false}, keys, picks).value());
  EXPECT_FALSE(window_axis_keys({3, 1, true}, Ref<AxisKeys>{}, picks).value());
  Ref<AxisKeys> got = window_axis_keys({3, 1, true}, keys, picks).value();
  ASSERT_TRUE(got);
  EXPECT_EQ(strings(got->keys), (std::vector<std::string>{"c", "a"}));
  const uint64_t twice[] = {1, 1};
  ASSERT_FALSE(window_axis_keys({3, 1, true}, keys, twice).has_value());
  EXPECT_EQ(window_axis_keys({3, 1, true}, keys, twice).error(), ErrorCode::Domain);
}

TEST(RearrangedKeys, RotationReversalAndExtension) {
  std::vector<Text> k = texts({"a", "b", nullptr, "d", "e"});
  EXPECT_EQ(strings(rotated_keys(k, -1)), (std::vector<std::string>{"e", "a", "b", "-", "d"}));
  EXPECT_EQ(strings(rotated_keys(k, 7)), (std::vector<std::string>{"-", "d", "e", "a", "b"}));
  EXPECT_EQ(strings(rotated_keys(k, INT64_MIN)), strings(rotated_keys(k, INT64_MIN % 5 + 5)));
  EXPECT_TRUE(rotated_keys({}, 3).empty());
  EXPECT_EQ(strings(reversed_keys(k)), (std::vector<std::string>{"e", "d", "-", "b", "a"}));
  std::vector<ExtendedPosition> x = extended_axis_positions(2, 4);
  ASSERT_EQ(x.size(), 4u);
  for (uint64_t i = 0; i < 4; i++) {
    EXPECT_EQ(x[i].position, i);
    EXPECT_EQ(x[i].old, i < 2);
  }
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

TEST(TolerantFloatProbe, FindsNeighboursAndTheSmallestPosition) {
  std::vector<double> stored = {5.0, 1 + 4e-15, NaN, 1 - 4e-15, 0.0, 1.0, 2.0};
  FloatBuckets table;
  for (size_t i = 0; i < stored.size(); i++) table.insert(stored[i], i);
  MatchContext ctx{span};
  EXPECT_EQ(tolerant_float_probe(table, stored, 1.0, 99, ctx).value(), 1u);
  EXPECT_EQ(tolerant_float_probe(table, stored, NaN, 99, ctx).value(), 2u);
  EXPECT_EQ(tolerant_float_probe(table, stored, -0.0, 99, ctx).value(), 4u);
  EXPECT_EQ(tolerant_float_probe(table, stored, 3.0, 99, ctx).value(), 99u);
  // Each of the near ones alone is found from 1.
  for (double near : {1 + 4e-15, 1 - 4e-15}) {
    std::vector<double> one = {near};
    FloatBuckets t;
    t.insert(near, 0);
    EXPECT_EQ(tolerant_float_probe(t, one, 1.0, 99, ctx).value(), 0u) << near;
  }
  // The table yields positions in any order; the smallest match wins.
  FloatBuckets reversed;
  for (size_t i = stored.size(); i-- > 0;) reversed.insert(stored[i], i);
  EXPECT_EQ(tolerant_float_probe(reversed, stored, 1.0, 99, ctx).value(), 1u);
}

TEST(TolerantFloatProbe, PollErrorStopsTheSearch) {
  std::vector<double> stored = {1.0};
  FloatBuckets table;
  table.insert(1.0, 0);
  MatchContext ctx{span, [](void*, const SourceSpan& s) -> Result<void> {
                     return std::unexpected(make_error(s, ErrorCode::Interrupt, "interrupted"));
                   }};
  expect_error(tolerant_float_probe(table, stored, 1.0, 99, ctx), ErrorCode::Interrupt, "interrupted");
}

TEST(ItemProbes, TolerantAndChained) {
  std::vector<Item> stored = {C(U'a'), F(2.0), I(2), vec({I(1), I(2)})};
  MatchContext ctx{span};
  FloatBuckets table;
  table.insert(2.0, 2);
  table.insert(2.0, 1);
  EXPECT_EQ(tolerant_item_probe(table, stored, 2.0, I(2), 99, ctx).value(), 1u);
  EXPECT_EQ(tolerant_item_probe(table, stored, 2.0, C(U'b'), 99, ctx).value(), 99u);
  // Chains: code 7 links 3 → 0 → 2.
  HashChains chains;
  chains.first[7] = 3;
  chains.links = {2, -1, -1, 0};
  EXPECT_EQ(exact_chain_probe(chains, 7, stored, I(2), 99, ctx).value(), 2u);
  EXPECT_EQ(exact_chain_probe(chains, 7, stored, vec({I(1), I(2)}), 99, ctx).value(), 3u);
  EXPECT_EQ(exact_chain_probe(chains, 7, stored, F(2.0), 99, ctx).value(), 2u);  // 1 is not on the chain
  EXPECT_EQ(exact_chain_probe(chains, 8, stored, I(2), 99, ctx).value(), 99u);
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

TEST(CsvRows, TextMarksAndNumbers) {
  std::function<std::optional<Item>(std::string_view)> num = [](std::string_view f) -> std::optional<Item> {
    if (f == "12") return I(12);
    return std::nullopt;
  };
  std::vector<std::string> fields = {"12", "x", "12"};
  const bool text_cols[] = {false, false, true};
  std::vector<Item> got = csv_row_items(fields, false, text_cols, num);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(same_item(got[0], I(12)));
  EXPECT_TRUE(items_equal(got[1], char_vector_of_text("x")));
  EXPECT_TRUE(items_equal(got[2], char_vector_of_text("12")));
  for (const Item& it : csv_row_items(fields, true, {}, num)) EXPECT_TRUE(it.is(Tag::Array));
  EXPECT_EQ(csv_option_clash(U"abc"), std::nullopt);
  EXPECT_EQ(csv_option_clash(U"abcb"), 3u);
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

TEST(MathLists, Exactness) {
  std::vector<Item> exact = {B(true), I(3), Item::rational_box(Rational::from_i64_pair(1, 3))};
  std::vector<Item> inexact = {I(1), F(1.0)};
  std::span<const Item> a[] = {exact};
  std::span<const Item> b[] = {exact, inexact};
  EXPECT_FALSE(any_inexact_item(a));
  EXPECT_TRUE(any_inexact_item(b));
}

TEST(IndexTexts, KeyedEntriesAndLists) {
  std::vector<IndexEntry> entries = {{make_text("a\"b"), 3}, {Text{}, 4}};
  std::vector<std::string> got = keyed_index_texts(entries);
  EXPECT_EQ(got, (std::vector<std::string>{"\"a\"\"b\":3", "4"}));
  EXPECT_EQ(index_texts_source({}), "⍬");
  std::vector<std::string> one = {"3"}, two = {"1", "2 3"};
  EXPECT_EQ(index_texts_source(one), "[3]");
  EXPECT_EQ(index_texts_source(two), "1 2 3");
}

TEST(JsonRecordMembers, KeyedEntriesInOrder) {
  Ref<AxisKeys> keys = axis_keys_new(texts({"a", nullptr, "c"})).value();
  Item v = vec({I(1), I(2), I(3)});
  auto to_json = [](const Item& it) -> Result<int64_t> { return it.as_int(); };
  std::vector<std::pair<std::string, int64_t>> got = json_record_members<int64_t>(*keys, v, to_json).value();
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int64_t>>{{"a", 1}, {"c", 3}}));
  auto refuse = [](const Item&) -> Result<int64_t> {
    return std::unexpected(make_error(span, ErrorCode::Domain, "JSON cannot encode functions or operators"));
  };
  expect_error(json_record_members<int64_t>(*keys, v, refuse), ErrorCode::Domain,
               "JSON cannot encode functions or operators");
}

TEST(ResolvedSelectors, AxisPerPositionFirstErrorAndAbsentEnd) {
  Item a = I(10), b = I(20), bad = C(U'x');
  std::vector<size_t> axes_seen;
  auto resolve = [&](const Item& it, size_t axis) -> Result<int64_t> {
    axes_seen.push_back(axis);
    if (it.tag() != Tag::Integer) return std::unexpected(make_error(span, ErrorCode::Domain, "invalid axis selector"));
    return it.as_int() + int64_t(axis);
  };
  const Item* ended[] = {&a, &b, nullptr, &bad};
  EXPECT_EQ(resolved_selectors(ended, resolve).value(), (std::vector<int64_t>{10, 21}));
  EXPECT_EQ(axes_seen, (std::vector<size_t>{0, 1}));
  const Item* failing[] = {&a, &bad, &b};
  expect_error(resolved_selectors(failing, resolve), ErrorCode::Domain, "invalid axis selector");
}

TEST(PerAxisCopies, EntriesKeysNamesAndOperands) {
  const int64_t sizes[] = {3, -4};
  auto e = signed_axis_entries(sizes, 3);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_FALSE(e[0].negative);
  EXPECT_TRUE(e[1].negative);
  EXPECT_EQ(e[1].value, -4);
  EXPECT_EQ(e[2].value, 0);
  EXPECT_FALSE(e[2].negative);

  Ref<AxisKeys> k = axis_keys_from_texts(texts({"p", "q"})).value();
  std::vector<Ref<AxisKeys>> keys{Ref<AxisKeys>{}, k};
  const size_t axes[] = {1, 0, 1};
  auto got = axis_keys_at(keys, axes);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].get(), k.get());  // shared, not copied
  EXPECT_FALSE(got[1]);
  EXPECT_EQ(got[2].get(), k.get());
  EXPECT_EQ(axis_keys_at({}, axes).size(), 3u);
  EXPECT_EQ(strings(axis_names_at(texts({"row", nullptr}), axes)), (std::vector<std::string>{"-", "row", "-"}));
  EXPECT_EQ(strings(axis_names_at({}, axes)), (std::vector<std::string>{"-", "-", "-"}));

  Item x = I(1), y = F(2.5);
  EXPECT_EQ(optional_operand_list(nullptr, nullptr).size(), 0u);
  auto one = optional_operand_list(nullptr, &y);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(same_item(one[0], y));
  auto two = optional_operand_list(&x, &y);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_TRUE(same_item(two[0], x));
}

TEST(PerAxisCopies, GradientOutputsAndFieldVectors) {
  std::vector<Item> values{I(1), I(2)};
  std::vector<std::optional<std::vector<Item>>> cot{std::vector<Item>{F(0.5)}};
  auto outs = gradient_outputs(values, cot);
  ASSERT_EQ(outs.size(), 2u);
  ASSERT_TRUE(outs[0].cotangent);
  EXPECT_TRUE(same_item((*outs[0].cotangent)[0], F(0.5)));
  EXPECT_FALSE(outs[1].cotangent);

  auto fields = field_vectors({{I(1), I(2)}, {}}, I(0)).value();
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(read_back(fields[0]).size(), 2u);
  EXPECT_EQ(value_dims(fields[1])[0], 0u);
}

TEST(NestedTokens, EveryTokenInOrderUntilTheFirstFailure) {
  std::vector<std::vector<int>> runs{{1, 2}, {}, {3, 4}};
  std::vector<int> seen;
  auto step = [&](int t) -> std::expected<void, std::string> {
    seen.push_back(t);
    if (t == 3) return std::unexpected(std::string("unbalanced"));
    return {};
  };
  auto r = visit_nested_tokens(runs, step);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unbalanced");
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  std::vector<std::vector<int>> fine{{1}, {2}};
  EXPECT_TRUE(visit_nested_tokens(fine, step));
}

// Windows as a view of the vector they cut, a grade that knows what it
// graded and a product of float vectors that its sum reads as a dot product:
// every spelling of a reduction of windows, of a selection by a vector's own
// grade or of a sum of products gives, with the views, the values, kinds and
// errors it gives with the quick roads off, every value made at once; what
// reads the views another way sees ordinary arrays.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "array/deferred.hpp"
#include "array/match.hpp"
#include "base/quick_roads.hpp"
#include "eval_harness.hpp"

namespace kavrel {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Vectors of each store the views take, long enough for a grade view: floats
// with both zeros, infinities, NaN and repeats; integers with repeats at
// three widths and beyond 53 bits; Booleans; characters; 64-bit integers
// with infinity sentinels.
void assign_vectors(Session& s) {
  std::mt19937_64 rng(4021);
  const size_t n = 3000;
  Buf<double> f(n);
  const double specials[] = {0.0, -0.0, INF, -INF, NAN, 1.5, -1.5};
  for (size_t i = 0; i < n; ++i)
    f.push_back(rng() % 8 == 0 ? specials[rng() % std::size(specials)]
                               : std::ldexp(double(int64_t(rng() % 2001) - 1000), int(rng() % 20) - 10));
  ASSERT_TRUE(session_assign_name(s, "f", array_item_new(Dims{n}, Storage::floats(std::move(f)))));
  Buf<uint8_t> u(n), b(n);
  Buf<int32_t> i(n);
  Buf<int64_t> l(n), x(n);
  Buf<char32_t> c(n);
  for (size_t k = 0; k < n; ++k) {
    u.push_back(uint8_t(rng() % 40));
    b.push_back(uint8_t(rng() % 2));
    i.push_back(int32_t(rng() % 200001) - 100000);
    l.push_back(int64_t(rng() >> 3) - (int64_t(1) << 59));
    x.push_back(k % 97 == 0 ? INT64_MAX : k % 89 == 0 ? INT64_MIN : int64_t(rng() % 1000) - 500);
    c.push_back(char32_t(U'a' + rng() % 26));
  }
  ASSERT_TRUE(session_assign_name(s, "u", array_item_new(Dims{n}, Storage::integers(std::move(u)))));
  ASSERT_TRUE(session_assign_name(s, "b", array_item_new(Dims{n}, Storage::booleans(std::move(b)))));
  ASSERT_TRUE(session_assign_name(s, "i", array_item_new(Dims{n}, Storage::integers(std::move(i)))));
  ASSERT_TRUE(session_assign_name(s, "l", array_item_new(Dims{n}, Storage::integers(std::move(l)))));
  ASSERT_TRUE(session_assign_name(s, "x", array_item_new(Dims{n}, Storage::integers(std::move(x), true))));
  ASSERT_TRUE(session_assign_name(s, "c", array_item_new(Dims{n}, Storage::characters(std::move(c)))));
  // Float vectors long enough for a product view: p with the same specials,
  // q with none, over binades enough for the order of a sum to show.
  for (const char* name : {"p", "q"}) {
    const size_t m = 20000;
    Buf<double> v(m);
    for (size_t k = 0; k < m; ++k)
      v.push_back(name[0] == 'p' && rng() % 500 == 0
                      ? specials[rng() % std::size(specials)]
                      : std::ldexp(double(int64_t(rng() % 2001) - 1000), int(rng() % 60) - 30));
    ASSERT_TRUE(session_assign_name(s, name, array_item_new(Dims{m}, Storage::floats(std::move(v)))));
  }
  // Keys along the vector, which windows and grades carry over as when made.
  ASSERT_EQ(run_source(s, "k←(⍕¨⍳300):300⍴i", {}).error, std::nullopt);
}

// The outcome of a program, whole: an error's text and span, or the value.
struct Ran {
  std::string error;
  std::optional<Item> value;
};

Ran ran(Session& s, const std::string& text) {
  RunResult r = run_source(s, text, {});
  if (r.error) return {describe_error(*r.error), std::nullopt};
  if (!r.value) return {describe(r), std::nullopt};
  return {"", r.value};
}

// A float array with every NaN the same NaN: a NaN's sign is the order of
// an addition's operands, which the compiler may swap.
Item nan_signs_dropped(const Item& v) {
  if (v.is(Tag::Float) && std::isnan(v.as_f64())) return Item::real(NAN);
  if (!v.is(Tag::Array) || v.as_array().store().kind() != StorageKind::Float) return v;
  Buf<double> b(value_count(v));
  for (double e : v.as_array().store().elems<double>()) b.push_back(std::isnan(e) ? NAN : e);
  return array_item_with_shape(array_shape_clone(v.as_array().shape), Storage::floats(std::move(b)));
}

void expect_same_with_views_off(Session& s, const std::string& text) {
  const Ran on = ran(s, text);
  const Ran off = [&] {
    const QuickRoads whole(false);
    return ran(s, text);
  }();
  ASSERT_EQ(on.error, off.error) << text;
  ASSERT_EQ(on.value.has_value(), off.value.has_value()) << text;
  if (on.value) {
    EXPECT_TRUE(items_identical(nan_signs_dropped(*on.value), nan_signs_dropped(*off.value))) << text << ": " << describe(*on.value).substr(0, 200)
                                                        << " vs " << describe(*off.value).substr(0, 200);
  }
}

// V stands for each vector in turn.
std::string spelled(std::string text, const std::string& v) {
  for (size_t at; (at = text.find('V')) != std::string::npos;) text.replace(at, 1, v);
  return text;
}

TEST(ValueRoads, WindowsReducedInEverySpellingAsWhenMade) {
  auto s = session_new();
  assign_vectors(*s);
  const char* spellings[] = {
      // The reductions that read the vector, however the two calls meet.
      "+/100↕V", "r←+/100↕V ⋄ r", "≢+/100↕V", "r←+/ 100↕V ⋄ r", "100÷⍨+/100↕V", "100{+/⍺↕⍵}V", "{+/100↕⍵}V",
      "w←100↕V ⋄ +/w", "{⍺←7 ⋄ ⌈/⍺↕⍵}V", "⌊/ (3↕V)", "×/2↕V", "∧/5↕V", "∨/5↕V", "-/4↕V", "=/3↕V", "+/¯7↕V",
      "+/[[5] ⋄ [3]]↕V", "⌈/[[¯9] ⋄ [2]]↕V", "+/∘(20∘↕)V", "(+/20↕V)≡+/20↕V",
      // Windows the reductions take another way, or read otherwise.
      "⍴100↕V", "≢100↕V", "+/[[3] ⋄ [7]]↕V", "+\\5↕V", "+⌿5↕V", "10+/5↕V", "+/⍠1⊢5↕V", "{+/⍵}⍤1⊢5↕V",
      "+/,5↕V", "⊃5↕V", "2⊃5↕V", "(5↕V).[3]", ",5↕V", "⍉5↕V", "(5↕V)≡5↕V", "5↕V", "+/2↕5↕V",
      "+/1↕V", "+/0↕V", "+/0 0↕V", "w←5↕V ⋄ w.[0]←w.[1] ⋄ +/w", "{+/⍵}¨⊂5↕V"};
  for (const char* v : {"f", "u", "b", "i", "l", "x", "c", "k"})
    for (const char* text : spellings) expect_same_with_views_off(*s, spelled(text, v));
}

TEST(ValueRoads, SumsOfProductsInEverySpellingAsWhenMade) {
  auto s = session_new();
  assign_vectors(*s);
  const char* spellings[] = {
      // The sums that read the two vectors, however the calls meet.
      "+/q×⌽q", "r←+/q×⌽q ⋄ r", "+/ q×⌽q", "q{+/⍺×⍵}⌽q", "{+/⍵}q×⌽q", "w←q×⌽q ⋄ +/w", "+/∘(q∘×)⌽q",
      "(+/q×⌽q)≡q+.×⌽q", "2÷⍨+/q×q", "+/p×q", "+/p×p", "+/(2↑p)×2↑q",
      // Products read another way, or not made as views.
      "p×q", "⌈/p×q", "+\\p×q", "-/p×q", "+⌿p×q", "2↑p×q", "⍴p×q", "(p×q)≡q×p", "+/(p×q),1", "+/10000↑p×q",
      "+/2 10000⍴p×q", "+/p×q×p", "+/(p×q)×q", "w←p×q ⋄ w.[0]←1 ⋄ +/w", "+/p×⍳20000", "+/p×f", "+/3000↑p×q",
      "+/p×2", "{+/⍵}¨p×⊂q", "+/[0]p×q", "0 +/p×q"};
  for (const char* text : spellings) expect_same_with_views_off(*s, text);
}

// Products shorter than a polling block are views too, from half of one:
// their sums and their other readers as when made, about that length.
TEST(ValueRoads, ShorterProductsSummedAsWhenMade) {
  auto s = session_new();
  assign_vectors(*s);
  const char* spellings[] = {"+/(8191↑p)×8191↑q", "+/(8192↑p)×8192↑q", "{+/⍺×⍵}/9000↑¨p q",
                             "(9001↑q){+/⍺×⍵}9001↑p", "⌈/(12000↑p)×12000↑q", "+\(8192↑q)×8192↑p"};
  for (const char* text : spellings) expect_same_with_views_off(*s, text);
}

TEST(ValueRoads, SelectionsByTheirOwnGradeAsWhenMade) {
  auto s = session_new();
  assign_vectors(*s);
  const char* spellings[] = {
      // The sorts, however the grade and the selection meet.
      "(⊂⍋V)⌷V", "(⊂⍋V)⌷ V", "V⌷⍨⊂⍋V", "≢(⊂⍋V)⌷V", "V.[⍋V]", "{⍵.[⍋⍵]}V", "[⍋V]⌷V", "g←⍋V ⋄ V.[g]",
      "(⊂⍒V)⌷V", "{(⊂⍒⍵)⌷⍵}V", "r←V ⋄ (⊂⍋V)⌷r", "{⍵⌷⍨⊂⍒⍵}V", "(⊂⍋V)∘⌷V",
      // Grades read another way, or selecting from something else.
      "⍋V", "⍒V", "≢⍋V", "⊃⍋V", "+/⍋V", "(⍋V)≡⍋V", "(⊂⍋V)⌷V,0", "(⊂⍋V)⌷⌽V", "(⊂⍋⍋V)⌷⍋V", "(⊂⍋V)⌷⍋V",
      "g←⍋V ⋄ g.[0]←g.[1] ⋄ g", "2↕⍋V", "(⊂⍋V)⌷⍠0⊢V", "(⊂2↑⍋V)⌷V", "(⍋V)⌷V", "((⊂⍋V)⌷V)←⍳≢V",
      "r←V ⋄ ((⊂⍋r)⌷r)←⍳≢r ⋄ r", "(⊂⍋V)⌷2 2⍴V"};
  for (const char* v : {"f", "u", "b", "i", "l", "x", "c", "k"})
    for (const char* text : spellings) expect_same_with_views_off(*s, spelled(text, v));
}

// The calls that read a view another way leave it unmade, whatever meets
// it; the others make it.
TEST(ValueRoads, ReadersThatKnowAViewLeaveItUnmade) {
  auto s = session_new();
  assign_vectors(*s);
  const std::pair<const char*, bool> cases[] = {
      {"v←100↕f ⋄ r←+/v", false},         {"v←100↕f ⋄ r←{+/⍵}v", false},     {"v←100↕f ⋄ r←≢+/ v", false},
      {"v←100↕i ⋄ r←5{⌈/⍵}v", false},     {"v←100↕f ⋄ r←⍴v", false},         {"v←100↕f ⋄ r←⊂v", false},
      {"v←⍋f ⋄ r←f.[v]", false},          {"v←⍋f ⋄ r←(⊂v)⌷f", false},        {"v←⍒i ⋄ r←i⌷⍨⊂v", false},
      {"v←⍒i ⋄ r←{⍵.[v]}i", false},       {"v←⍋c ⋄ r←[v]⌷ c", false},        {"v←⍋f ⋄ r←≢v", false},
      {"v←100↕f ⋄ r←+\\v", true},         {"v←100↕f ⋄ r←10+/v", true},       {"v←100↕f ⋄ r←⊃v", true},
      {"v←⍋f ⋄ r←(⊂v)⌷i", true},          {"v←⍋f ⋄ r←(⊂v)⌷f,0", true},       {"v←⍋f ⋄ r←1+v", true},
      {"v←p×q ⋄ r←+/v", false},           {"v←p×q ⋄ r←{+/⍵}v", false},       {"v←p×q ⋄ r←⍴v", false},
      {"v←p×q ⋄ r←⌈/v", true},            {"v←p×q ⋄ r←+/v×2", true},         {"v←p×q ⋄ r←⊃v", true},
  };
  for (const auto& [text, made] : cases) {
    ASSERT_EQ(run_source(*s, text, {}).error, std::nullopt) << text;
    const Item& view = *std::get_if<Item>(lookup_name(*s, "v").binding);
    ASSERT_NE(view.as_array().store().deferred(), nullptr) << text;
    EXPECT_EQ(view.as_array().store().deferred()->is_made(), made) << text;
  }
}

// A view holds the vector it cuts until it is made, and lets it go then;
// the values made are one set, whichever of several threads reads first.
TEST(ValueRoads, AViewLetsGoOfItsArgumentOnceMade) {
  auto s = session_new();
  assign_vectors(*s);
  for (const char* text : {"100↕f", "⍋f"}) {
    const Item w = *run_source(*s, text, {}).value;
    const Item& f = *std::get_if<Item>(lookup_name(*s, "f").binding);
    ASSERT_NE(w.as_array().store().deferred(), nullptr) << text;
    EXPECT_FALSE(f.as_array().held_once()) << text;
    std::vector<const void*> seen(4);
    std::vector<std::thread> readers;
    for (size_t t = 0; t < seen.size(); ++t)
      readers.emplace_back([&, t] { seen[t] = w.as_array().store().data(); });
    for (std::thread& r : readers) r.join();
    for (const void* p : seen) EXPECT_EQ(p, seen[0]) << text;
    EXPECT_TRUE(f.as_array().held_once()) << text;
    const QuickRoads whole(false);
    EXPECT_TRUE(items_identical(w, *run_source(*s, text, {}).value)) << text;
  }
}

Instant poll_clock{};
Instant poll_ticks() { return poll_clock += std::chrono::milliseconds(10); }

// A call that reads a view makes it where an interrupt stops the making.
TEST(ValueRoads, MakingAViewStopsAtAnInterrupt) {
  auto s = session_new();
  ASSERT_EQ(run_source(*s, "y←¿4e6⍴0 ⋄ w←100↕v←1e5↑y ⋄ g←⍋y ⋄ p←y×y", {}).error, std::nullopt);
  s->control.now = &poll_ticks;
  for (const char* text : {"+\\w", "1+w", "⊃g", "g+1", "1+p", "+/p"}) {
    RunOptions o;
    int looks = 0;
    o.poll = std::make_shared<std::function<bool()>>([&] { return ++looks == 3; });
    EXPECT_TRUE(run(*s, text, std::move(o)).starts_with("INTERRUPT evaluation interrupted")) << text;
  }
  s->control.now = &MonotonicClock::now;
  for (const char* name : {"w", "g", "p"}) {
    const Item& view = *std::get_if<Item>(lookup_name(*s, name).binding);
    EXPECT_FALSE(view.as_array().store().deferred()->is_made()) << name;
  }
  // The stopped makings left nothing half made.
  const Ran after = ran(*s, "(+\\w)(1+w)(⊃g)(g+1)(1+p)(+/p)");
  const QuickRoads whole(false);
  const Ran made = ran(*s, "(+\\100↕v)(1+100↕v)(⊃⍋y)((⍋y)+1)(1+y×y)(+/y×y)");
  ASSERT_TRUE(after.value && made.value) << after.error << made.error;
  EXPECT_TRUE(items_identical(*after.value, *made.value));
}

}  // namespace
}  // namespace kavrel

// The renderer contract: attached in the axis information, monadic only, a
// one-entry bundle, and the caller's messages on failure.
#include <gtest/gtest.h>

#include "array/elements.hpp"
#include "array/rebuild.hpp"
#include "call_fixture.hpp"
#include "eval/system_names.hpp"
#include "handler/renderers.hpp"
#include "keyed/keyed.hpp"

namespace kavrel {
namespace {

// Answers with the item count of its right argument as text, so the bundle shows which array
// reached the renderer: 1 2 3 gives "3". The left argument is ignored.
Result<Item> echo_renderer(const std::optional<Item>&, const Item& right, const CallContext& ctx) {
  return renderer_text_bundle("text/x-test", std::to_string(value_count(right)), "invalid test MIME bundle", ctx);
}

TEST(Renderers, AttachedRendererAnswersOneEntry) {
  CallFixture f;
  Result<Item> v = attach_renderer(f.value("1 2 3"), "test-renderer", &echo_renderer, "test exceeds array limits", f.ctx);
  ASSERT_TRUE(v);
  const AxisInfo* info = v->as_array().axis_info();
  ASSERT_TRUE(info && info->renderer);
  EXPECT_EQ(info->renderer->system.name, "test-renderer");
  // Goes through the session's system function call with no left argument, instead of calling
  // echo_renderer directly, so the function stored in the axis information is what gets exercised.
  Result<StatementOutcome> out = apply_system_function(*f.s, *info->renderer, std::nullopt, *v, f.ctx.span);
  ASSERT_TRUE(out);
  // The reference points into out, which must stay alive while bundle is read.
  const Item& bundle = std::get<Item>(out->outcome);
  EXPECT_EQ(value_count(bundle), 1u);
  std::optional<Item> content = keyed_find(bundle, "text/x-test");
  ASSERT_TRUE(content);
  EXPECT_EQ(value_as_text(*content).value()->text, "3");
  // A scalar becomes a rank-0 array that carries the renderer.
  Result<Item> scalar = attach_renderer(Item::integer(5), "test-renderer", &echo_renderer, "x", f.ctx);
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->as_array().rank(), 0u);
}

TEST(Renderers, MonadicOnly) {
  CallFixture f;
  Ref<FunctionValue> r = renderer_function("test-renderer", &echo_renderer);
  // Item::integer(1) as left argument makes the call dyadic. The refusal is a Syntax error whose
  // message begins with the name given to renderer_function.
  Result<StatementOutcome> out = apply_system_function(*f.s, *r, Item::integer(1), Item::integer(2), f.ctx.span);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind.code(), ErrorCode::Syntax);
  EXPECT_EQ(out.error().message, "test-renderer is monadic");
}

}  // namespace
}  // namespace kavrel

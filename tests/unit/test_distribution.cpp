#include <gtest/gtest.h>

#include <cmath>

#include "distribution/samplers.hpp"

namespace kavrel {
namespace {

TEST(Distribution, ZigguratTablesHaveTheListedEntries) {
  const ZigguratTable& n = ziggurat_normal_table();
  EXPECT_DOUBLE_EQ(n.x[0], 3.91075795953709);
  EXPECT_EQ(n.x[1], 3.654152885361009);
  EXPECT_DOUBLE_EQ(n.x[2], 3.4492782985609645);
  EXPECT_DOUBLE_EQ(n.x[128], 1.5353425714388431);
  EXPECT_EQ(n.x[256], 0);
  EXPECT_NEAR(n.f[0], 0.000477467764586655, 1e-18);
  EXPECT_EQ(n.f[256], 1);
  const ZigguratTable& e = ziggurat_exponential_table();
  EXPECT_DOUBLE_EQ(e.x[0], 8.697117470131053);
  EXPECT_EQ(e.x[1], 7.69711747013105);
  EXPECT_DOUBLE_EQ(e.x[2], 6.941033629377213);
  EXPECT_EQ(e.x[256], 0);
  EXPECT_NEAR(e.f[0], 0.000167066692307963, 1e-18);
  EXPECT_EQ(e.f[256], 1);
  for (const ZigguratTable* t : {&n, &e})
    for (int i = 1; i < 256; ++i) {
      EXPECT_GT(t->x[i], t->x[i + 1]) << i;
      EXPECT_LT(t->f[i], t->f[i + 1]) << i;
    }
}

TEST(Distribution, LogFactorialOnBothSidesOf170) {
  EXPECT_EQ(log_factorial(0), 0);
  EXPECT_DOUBLE_EQ(log_factorial(10), std::log(3628800.0));
  EXPECT_NEAR(log_factorial(170), 706.5730622457874, 1e-12 * 706);
  EXPECT_NEAR(log_factorial(171), 711.71472580229, 1e-12 * 711);
  EXPECT_NEAR(log_factorial(1000000), 12815518.384658169, 1e-6);
}

}  // namespace
}  // namespace kavrel

// The one UUID writer: marking keeps every bit but the version's and the variant's.

#include <gtest/gtest.h>

#include "base/random.hpp"

namespace kavrel {
namespace {

TEST(BaseRandom, UuidMarkingAndText) {
  UuidBytes ones;
  ones.fill(0xff);
  EXPECT_EQ(uuid_text(uuid_marked(ones, 4)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_text(uuid_marked(UuidBytes{}, 7)), "00000000-0000-7000-8000-000000000000");
  UuidBytes counting;
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = uint8_t(i * 17);
  EXPECT_EQ(uuid_text(counting), "00112233-4455-6677-8899-aabbccddeeff");
}

}  // namespace
}  // namespace kavrel

/*
 * Checks that gzip decompression refuses output past a given limit yet returns output that exactly
 * fills it: zeros_gzip packs a run of zeros into a small stream, and run_codec inflates it with
 * 1,000,000 bytes allowed.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>

#include "data/deflate.hpp"
#include "eval_harness.hpp"
#include "syntax/source.hpp"

namespace kavrel {
namespace {

struct Fixture {
  // Declared before ctx because members are initialised in order and ctx is built from *s.
  std::unique_ptr<Session> s = session_new();
  CallContext ctx{*s, SourceSpan{source_new("<t>", "call"), 0, 4}};
};

// A gzip stream of n zero bytes, far smaller than its output.
Bytes zeros_gzip(size_t n) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // out does not grow, so the whole compressed stream must fit in its 1 MiB.
  std::string block(1 << 16, '\0'), out(1 << 20, '\0');
  size_t made = 0;
  for (size_t done = 0; done < n; done += block.size()) {
    z.next_in = reinterpret_cast<Bytef*>(block.data());
    z.avail_in = uInt(std::min(block.size(), n - done));
    z.next_out = reinterpret_cast<Bytef*>(out.data() + made);
    z.avail_out = uInt(out.size() - made);
    // Z_FINISH goes with the last block: for n = 1,000,000 that is the sixteenth pass, with 16,960
    // bytes left. n must be above 0 for a stream to be finished.
    deflate(&z, done + block.size() >= n ? Z_FINISH : Z_NO_FLUSH);
    made = out.size() - z.avail_out;
  }
  deflateEnd(&z);
  return bytes_of_text(std::string_view(out).substr(0, made));
}

TEST(DataDeflate, InflatingStopsAtTheOutputLimit) {
  Fixture f;
  const Bytes bomb = zeros_gzip(50'000'000);
  ASSERT_LT(bomb.size(), 100'000u);
  Result<Bytes> refused = run_codec(bomb.span(), 31, CodecDirection::Decompress, 1'000'000, f.ctx);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_message(refused.error()), "LIMIT invalid byte vector");
  // Exactly at the limit is still a result.
  Result<Bytes> whole = run_codec(zeros_gzip(1'000'000).span(), 31, CodecDirection::Decompress, 1'000'000, f.ctx);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 1'000'000u);
}

}  // namespace
}  // namespace kavrel

#include "data/deflate.hpp"

#include <zlib.h>

#include <algorithm>

namespace kavrel {

namespace {

constexpr const char* FORMATS = "•deflate takes \"gzip\", \"zlib\" or \"deflate\"";
constexpr const char* INVALID_BYTES = "invalid byte vector";
constexpr const char* TRAILING = "trailing data after the compressed stream";
constexpr const char* TRUNCATED = "unexpected end of compressed data";
constexpr size_t CHUNK = 32 * 1024;
constexpr int LEVEL = 6;

std::optional<int> window_bits(std::string_view format) {
  if (format == "gzip") return 31;
  if (format == "zlib") return 15;
  if (format == "deflate") return -15;
  return std::nullopt;
}

std::unexpected<EvalError> invalid_data(const CallContext& ctx, std::string_view why) {
  return call_error(ctx, ErrorCode::Domain, "invalid compressed data: " + std::string(why));
}

// The one stream of either direction; zlib's state is freed on every exit.
struct Codec {
  z_stream z{};
  CodecDirection direction;
  bool open = false;
  explicit Codec(CodecDirection d) : direction(d) {}
  ~Codec() {
    if (!open) return;
    if (direction == CodecDirection::Compress) deflateEnd(&z);
    else inflateEnd(&z);
  }
  int init(int bits) {
    const int rc = direction == CodecDirection::Compress
                       ? deflateInit2(&z, LEVEL, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY)
                       : inflateInit2(&z, bits);
    open = rc == Z_OK;
    return rc;
  }
};

std::string_view codec_text(const z_stream& z, int rc) { return z.msg ? z.msg : zError(rc); }

bool gzip_member_follows(const z_stream& z) {
  return z.avail_in >= 2 && z.next_in[0] == 0x1f && z.next_in[1] == 0x8b;
}

}  // namespace

Result<Bytes> run_codec(std::span<const uint8_t> input, int bits, CodecDirection direction, uint64_t output_limit,
                        const CallContext& ctx) {
  const bool compress = direction == CodecDirection::Compress;

  Codec codec(direction);
  z_stream& z = codec.z;
  if (int rc = codec.init(bits); rc != Z_OK) return invalid_data(ctx, codec_text(z, rc));

  Bytes out;
  const uint8_t* next = input.data();
  size_t left_in = input.size();
  for (;;) {
    // Feed at most one chunk at a time, so that no stretch between polls is long.
    if (z.avail_in == 0 && left_in > 0) {
      const size_t n = std::min(left_in, CHUNK);
      z.next_in = const_cast<uint8_t*>(next);
      z.avail_in = uInt(n);
      next += n;
      left_in -= n;
    }
    // The output goes straight into the free room of the growing buffer, all
    // of it: inflate copies what one call writes into its window, so small
    // calls would copy every byte once more. The room stops one byte past the
    // limit, so that a bomb is seen before it writes further.
    const size_t before = out.size();
    if (out.capacity() - before < CHUNK) out.reserve_more(CHUNK);
    const size_t room =
        std::min(out.capacity() - before, size_t(std::min<uint64_t>(output_limit - before, UINT32_MAX - 1) + 1));
    z.next_out = out.grow(room);
    z.avail_out = uInt(room);
    const int rc = compress ? deflate(&z, left_in == 0 ? Z_FINISH : Z_NO_FLUSH) : inflate(&z, Z_NO_FLUSH);
    out.truncate(before + room - z.avail_out);
    // A decompression bomb stops here, before its output passes the array limit.
    if (out.size() > output_limit) return call_error(ctx, ErrorCode::Limit, INVALID_BYTES);
    TRY(call_poll(ctx));
    if (rc == Z_STREAM_END) {
      if (compress || (z.avail_in == 0 && left_in == 0)) break;
      // Gzip members follow one another; anything else after a stream is an
      // error. The rest of the input follows next_in, so a magic number cut by
      // the chunk's end is joined by taking the next chunk.
      if (bits == 31 && z.avail_in < 2 && left_in > 0) {
        const size_t n = std::min(left_in, CHUNK);
        z.avail_in = uInt(z.avail_in + n);
        next += n;
        left_in -= n;
      }
      if (bits != 31 || !gzip_member_follows(z)) return invalid_data(ctx, TRAILING);
      inflateReset(&z);
      continue;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0 && left_in == 0) return invalid_data(ctx, TRUNCATED);
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      if (rc == Z_MEM_ERROR) return call_error(ctx, ErrorCode::Limit, INVALID_BYTES);
      return invalid_data(ctx, codec_text(z, rc));
    }
  }
  return out;
}

Result<Item> deflate_codec(const std::optional<Item>& left, const Item& right, const CallContext& ctx,
                           CodecDirection direction) {
  const DataBytes input = TRY(data_bytes(right, ctx));
  const std::string format = TRY(left_text_or_default(left, "gzip", ctx));
  const std::optional<int> bits = window_bits(format);
  if (!bits) return call_error(ctx, ErrorCode::Domain, FORMATS);
  Bytes out = TRY(run_codec(input.span(), *bits, direction, MAX_ITEMS, ctx));
  return call_result(bytes_to_value(std::move(out)), ctx, INVALID_BYTES);
}

Result<Item> system_deflate(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  return deflate_codec(left, right, ctx, CodecDirection::Decompress);
}

Result<Item> system_deflate_inverse(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  return deflate_codec(left, right, ctx, CodecDirection::Compress);
}

}  // namespace kavrel

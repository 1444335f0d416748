#include "image/codec.hpp"

#include <png.h>
// libjpeg's header needs the C library's declarations first.
#include <cstdio>
#include <jpeglib.h>
// After jpeglib.h, which it needs: the codes of the decoder's warnings.
#include <jerror.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace kavrel {

namespace {

// The codecs report errors by longjmp: each function that calls setjmp keeps
// only trivially destructible locals and reads none of them after the jump.

constexpr size_t MESSAGE_SIZE = 256;
// No side can be longer than the sample count allows (libpng's default is a million).
constexpr png_uint_32 PNG_SIDE_LIMIT = png_uint_32(MAX_PICTURE_SAMPLES);
constexpr long JPEG_MEMORY_LIMIT = 4'000'000'000L;   // coefficients of a progressive picture at the sample cap
constexpr int JPEG_QUALITY = 75;
constexpr size_t CONVERT_BLOCK = size_t(1) << 16;
constexpr uint64_t DEFLATE_MOST_RATIO = 1032;
constexpr uint8_t PNG_SIGNATURE[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr uint8_t JPEG_SIGNATURE[3] = {0xFF, 0xD8, 0xFF};

// Whether `bytes` agree with `signature` as far as both go.
bool starts_like(std::span<const uint8_t> bytes, std::span<const uint8_t> signature) {
  const size_t n = std::min(bytes.size(), signature.size());
  return n == 0 || std::memcmp(bytes.data(), signature.data(), n) == 0;
}
bool has_signature(std::span<const uint8_t> bytes, std::span<const uint8_t> signature) {
  return bytes.size() >= signature.size() && starts_like(bytes, signature);
}

void keep_message(char (&to)[MESSAGE_SIZE], const char* text) { std::snprintf(to, MESSAGE_SIZE, "%s", text); }

// The picture is decoded into the buffer of its result: the codec writes
// its n raw samples into the buffer's tail, and they are then widened to
// doubles front to back. A double is wider than a raw sample, so no write
// reaches a raw sample not yet read, and the picture is never held twice.
uint8_t* raw_samples(Buf<double>& out, unsigned bits) {
  return reinterpret_cast<uint8_t*>(out.data()) + out.size() * (sizeof(double) - bits / 8);
}

// False when `stop` says so, which it is asked once per block.
bool widen_samples(Buf<double>& out, unsigned bits, const std::function<bool()>& stop) {
  const size_t n = out.size();
  const uint8_t* raw = raw_samples(out, bits);
  double* to = out.data();
  double table[256];
  for (int k = 0; k < 256; k++) table[k] = double(float(k) / 255.0f);
  for (size_t start = 0; start < n; start += CONVERT_BLOCK) {
    if (stop()) return false;
    const size_t end = std::min(n, start + CONVERT_BLOCK);
    if (bits == 8) {
      for (size_t i = start; i < end; i++) to[i] = table[raw[i]];
      continue;
    }
    for (size_t i = start; i < end; i++) {
      uint16_t k;
      std::memcpy(&k, raw + 2 * i, 2);
      to[i] = double(float(k) / 65535.0f);
    }
  }
  return true;
}

// The bytes of the image data chunks. A deflate stream holds at most about
// 1032 bytes per byte, so a header that declares more pixels than the data
// can hold is refused before anything is decoded.
uint64_t png_data_bytes(std::span<const uint8_t> bytes) {
  uint64_t total = 0;
  for (size_t at = sizeof PNG_SIGNATURE; bytes.size() - at >= 8;) {
    const uint64_t length = uint64_t(bytes[at]) << 24 | uint64_t(bytes[at + 1]) << 16 | uint64_t(bytes[at + 2]) << 8 |
                            uint64_t(bytes[at + 3]);
    if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) total += length;
    if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0 || length > bytes.size() - at - 8) break;
    at += size_t(length) + 12;
    if (at > bytes.size()) break;
  }
  return total;
}

bool too_many_samples(uint64_t rows, uint64_t columns, uint64_t channels) {
  uint64_t n;
  return __builtin_mul_overflow(rows, columns, &n) || __builtin_mul_overflow(n, channels, &n) ||
         n > MAX_PICTURE_SAMPLES;
}

// ---- PNG ----

struct PngState {
  std::span<const uint8_t> bytes;
  size_t at = 0;
  Buf<uint8_t>* sink = nullptr;
  const std::function<bool()>* stop = nullptr;  // when reading
  bool too_large = false;
  bool stopped = false;
  char message[MESSAGE_SIZE] = {};
};

void png_fail(png_structp png, png_const_charp text) {
  keep_message(static_cast<PngState*>(png_get_error_ptr(png))->message, text);
  png_longjmp(png, 1);
}
void png_ignore(png_structp, png_const_charp) {}

// Asks `stop` at every read of the data, so that a single long row ends too.
void png_take(png_structp png, png_bytep out, size_t n) {
  PngState& s = *static_cast<PngState*>(png_get_io_ptr(png));
  if ((*s.stop)()) {
    s.stopped = true;
    png_longjmp(png, 1);
  }
  if (s.bytes.size() - s.at < n) png_error(png, "Read Error");
  std::memcpy(out, s.bytes.data() + s.at, n);
  s.at += n;
}
void png_give(png_structp png, png_bytep data, size_t n) {
  static_cast<PngState*>(png_get_io_ptr(png))->sink->append(data, data + n);
}
void png_flush_nothing(png_structp) {}

struct PngShape {
  png_uint_32 rows = 0, columns = 0;
  unsigned channels = 0, bits = 0;
};

bool png_read_all(png_structp png, png_infop info, PngState& s, PngShape& shape, Buf<double>& out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &s, png_take);
  png_set_user_limits(png, PNG_SIDE_LIMIT, PNG_SIDE_LIMIT);
  png_read_info(png, info);
  const int colour = png_get_color_type(png, info);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (colour == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
  if (png_get_bit_depth(png, info) == 16 && std::endian::native == std::endian::little) png_set_swap(png);
  const int passes = png_set_interlace_handling(png);
  // The pixels as stored, before the transforms: what the data must hold.
  const uint64_t stored_bits = uint64_t(png_get_channels(png, info)) * png_get_bit_depth(png, info);
  png_read_update_info(png, info);
  shape = {png_get_image_height(png, info), png_get_image_width(png, info), png_get_channels(png, info),
           png_get_bit_depth(png, info)};
  if (too_many_samples(shape.rows, shape.columns, shape.channels)) {
    s.too_large = true;
    return false;
  }
  // Within the sample cap, so no overflow.
  const uint64_t stored_bytes = uint64_t(shape.rows) * shape.columns * stored_bits / 8;
  if (stored_bytes > png_data_bytes(s.bytes) * DEFLATE_MOST_RATIO + 1024) {
    keep_message(s.message, "Not enough image data");
    return false;
  }
  const size_t stride = png_get_rowbytes(png, info);
  out.grow(size_t(shape.rows) * shape.columns * shape.channels);
  uint8_t* base = raw_samples(out, shape.bits);
  KV_CHECK(stride * shape.rows == out.size() * (shape.bits / 8), "PNG rows of an unexpected length");
  for (int pass = 0; pass < passes; pass++)
    for (png_uint_32 r = 0; r < shape.rows; r++) {
      if ((*s.stop)()) {
        s.stopped = true;
        return false;
      }
      png_read_row(png, base + r * stride, nullptr);
    }
  return true;
}

std::expected<DecodedPicture, CodecFailure> decode_png(std::span<const uint8_t> bytes,
                                                       const std::function<bool()>& stop) {
  PngState s;
  s.bytes = bytes;
  s.stop = &stop;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, png_fail, png_ignore);
  if (!png) return std::unexpected(CodecFailure{false, false, "out of memory"});
  png_infop info = png_create_info_struct(png);
  PngShape shape;
  Buf<double> samples;
  bool ok;
  {
    // Released also when the samples' buffer cannot be allocated.
    struct Release {
      png_structp* png;
      png_infop* info;
      ~Release() { png_destroy_read_struct(png, *info ? info : nullptr, nullptr); }
    } release{&png, &info};
    ok = info && png_read_all(png, info, s, shape, samples);
  }
  if (!ok) return std::unexpected(CodecFailure{s.too_large, s.stopped, s.too_large || s.stopped ? "" : s.message});
  if (!widen_samples(samples, shape.bits, stop)) return std::unexpected(CodecFailure{false, true, ""});
  return DecodedPicture{shape.rows, shape.columns, shape.channels, std::move(samples)};
}

bool png_write_all(png_structp png, png_infop info, PngState& s, const EightBitPicture& p) {
  if (setjmp(png_jmpbuf(png))) return false;
  static constexpr int COLOUR[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                   PNG_COLOR_TYPE_RGB_ALPHA};
  png_set_write_fn(png, &s, png_give, png_flush_nothing);
  png_set_user_limits(png, PNG_SIDE_LIMIT, PNG_SIDE_LIMIT);
  png_set_IHDR(png, info, png_uint_32(std::min<uint64_t>(p.columns, UINT32_MAX)),
               png_uint_32(std::min<uint64_t>(p.rows, UINT32_MAX)), 8, COLOUR[p.channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = size_t(p.columns) * p.channels;
  for (uint64_t r = 0; r < p.rows; r++) png_write_row(png, p.samples.data() + r * stride);
  png_write_end(png, info);
  return true;
}

std::expected<Buf<uint8_t>, std::string> encode_png(const EightBitPicture& p) {
  Buf<uint8_t> out;
  PngState s;
  s.sink = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, png_fail, png_ignore);
  if (!png) return std::unexpected("out of memory");
  png_infop info = png_create_info_struct(png);
  const bool ok = info && png_write_all(png, info, s, p);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return std::unexpected(std::string(s.message));
  return out;
}

// ---- JPEG ----

struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[MESSAGE_SIZE] = {};
};

// Asked by the codec once per row it reads or writes out, also while a
// progressive picture's scans are taken in.
struct JpegProgress {
  jpeg_progress_mgr manager;
  const std::function<bool()>* stop = nullptr;
  JpegErrors* errors = nullptr;
  bool stopped = false;
};

void jpeg_look(j_common_ptr c) {
  JpegProgress& p = *reinterpret_cast<JpegProgress*>(c->progress);
  if (!(*p.stop)()) return;
  p.stopped = true;
  std::longjmp(p.errors->jump, 1);
}

void jpeg_fail(j_common_ptr c) {
  JpegErrors& e = *reinterpret_cast<JpegErrors*>(c->err);
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  keep_message(e.message, text);
  std::longjmp(e.jump, 1);
}
void jpeg_ignore(j_common_ptr, int) {}
// The decoder warns, and goes on with filler rows, where the data ends early:
// such a picture is refused, never returned half made up. Other warnings
// (stray bytes before a marker, odd but usable parameters) keep the picture.
void jpeg_refuse_truncation(j_common_ptr c, int level) {
  const int code = c->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpeg_fail(c);
}

JpegErrors& jpeg_errors_for(JpegErrors& e, bool decoding) {
  jpeg_std_error(&e.manager);
  e.manager.error_exit = jpeg_fail;
  e.manager.emit_message = decoding ? jpeg_refuse_truncation : jpeg_ignore;
  return e;
}

enum class JpegOutcome { Done, Failed, TooLarge, Unsupported, Stopped };

struct JpegShape {
  uint64_t rows = 0, columns = 0;
  unsigned channels = 0;
};

JpegOutcome jpeg_read_all(jpeg_decompress_struct& d, JpegErrors& e, JpegProgress& progress,
                          std::span<const uint8_t> bytes, JpegShape& shape, Buf<double>& out) {
  if (setjmp(e.jump)) return progress.stopped ? JpegOutcome::Stopped : JpegOutcome::Failed;
  jpeg_create_decompress(&d);
  progress.manager.progress_monitor = jpeg_look;
  d.progress = &progress.manager;
  d.mem->max_memory_to_use = JPEG_MEMORY_LIMIT;
  jpeg_mem_src(&d, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d, TRUE);
  if (d.jpeg_color_space == JCS_CMYK || d.jpeg_color_space == JCS_YCCK) return JpegOutcome::Unsupported;
  d.out_color_space = d.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
  d.dct_method = JDCT_ISLOW;
  const unsigned channels = d.out_color_space == JCS_GRAYSCALE ? 1 : 3;
  if (too_many_samples(d.image_height, d.image_width, channels)) return JpegOutcome::TooLarge;
  jpeg_start_decompress(&d);
  shape = {d.output_height, d.output_width, unsigned(d.output_components)};
  const size_t stride = size_t(shape.columns) * shape.channels;
  out.grow(stride * shape.rows);
  uint8_t* base = raw_samples(out, 8);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = base + size_t(d.output_scanline) * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  return JpegOutcome::Done;
}

std::expected<DecodedPicture, CodecFailure> decode_jpeg(std::span<const uint8_t> bytes,
                                                        const std::function<bool()>& stop) {
  jpeg_decompress_struct d{};
  JpegErrors e;
  d.err = &jpeg_errors_for(e, true).manager;
  JpegProgress progress{};
  progress.stop = &stop;
  progress.errors = &e;
  JpegShape shape;
  Buf<double> samples;
  JpegOutcome outcome;
  {
    // Released also when the samples' buffer cannot be allocated.
    struct Release {
      jpeg_decompress_struct* d;
      ~Release() { jpeg_destroy_decompress(d); }
    } release{&d};
    outcome = jpeg_read_all(d, e, progress, bytes, shape, samples);
  }
  switch (outcome) {
    case JpegOutcome::Done: break;
    case JpegOutcome::Failed: return std::unexpected(CodecFailure{false, false, e.message});
    case JpegOutcome::TooLarge: return std::unexpected(CodecFailure{true, false, ""});
    case JpegOutcome::Unsupported: return std::unexpected(CodecFailure{false, false, "unsupported JPEG colour space"});
    case JpegOutcome::Stopped: return std::unexpected(CodecFailure{false, true, ""});
  }
  if (!widen_samples(samples, 8, stop)) return std::unexpected(CodecFailure{false, true, ""});
  return DecodedPicture{shape.rows, shape.columns, shape.channels, std::move(samples)};
}

bool jpeg_write_all(jpeg_compress_struct& c, JpegErrors& e, const uint8_t* samples, uint64_t rows, uint64_t columns,
                    unsigned channels, unsigned char** out, unsigned long* size) {
  if (setjmp(e.jump)) return false;
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, out, size);
  c.image_width = JDIMENSION(std::min<uint64_t>(columns, UINT32_MAX));
  c.image_height = JDIMENSION(std::min<uint64_t>(rows, UINT32_MAX));
  c.input_components = int(channels);
  c.in_color_space = channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, JPEG_QUALITY, TRUE);
  jpeg_start_compress(&c, TRUE);
  const size_t stride = size_t(columns) * channels;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(samples) + size_t(c.next_scanline) * stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  return true;
}

std::expected<Buf<uint8_t>, std::string> encode_jpeg(const EightBitPicture& p) {
  // JPEG has no alpha: grey and alpha becomes grey, RGBA becomes RGB.
  const unsigned channels = p.channels == 2 ? 1 : p.channels == 4 ? 3 : p.channels;
  Buf<uint8_t> opaque;
  const uint8_t* samples = p.samples.data();
  if (channels != p.channels) {
    const size_t pixels = p.samples.size() / p.channels;
    uint8_t* to = opaque.grow(pixels * channels);
    for (size_t i = 0; i < pixels; i++)
      for (unsigned k = 0; k < channels; k++) to[i * channels + k] = p.samples[i * p.channels + k];
    samples = opaque.data();
  }
  jpeg_compress_struct c{};
  JpegErrors e;
  c.err = &jpeg_errors_for(e, false).manager;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = jpeg_write_all(c, e, samples, p.rows, p.columns, channels, &buffer, &size);
  jpeg_destroy_compress(&c);
  Buf<uint8_t> out;
  if (ok) out.append(buffer, buffer + size);
  std::free(buffer);
  if (!ok) return std::unexpected(std::string(e.message));
  return out;
}

}  // namespace

std::expected<DecodedPicture, CodecFailure> decode_image_bytes(std::span<const uint8_t> bytes,
                                                               const std::function<bool()>& stop) {
  if (has_signature(bytes, PNG_SIGNATURE)) return decode_png(bytes, stop);
  if (has_signature(bytes, JPEG_SIGNATURE)) return decode_jpeg(bytes, stop);
  return std::unexpected(CodecFailure{false, false, "unknown image format"});
}

bool may_be_picture(std::span<const uint8_t> head) {
  return starts_like(head, PNG_SIGNATURE) || starts_like(head, JPEG_SIGNATURE);
}

std::expected<Buf<uint8_t>, std::string> encode_image_bytes(const EightBitPicture& picture, ImageFormat format) {
  return format == ImageFormat::Png ? encode_png(picture) : encode_jpeg(picture);
}

}  // namespace kavrel

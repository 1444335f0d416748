/*
 * Turns data into SHA-2 digests written as lower-case hexadecimal, and builds UUIDs that are
 * returned as text. Both entry points check their arguments before any hashing or UUID building
 * starts. Digests, including the MD5 and SHA-1 ones behind name-based UUIDs, run through one
 * block-wise routine that can stop for an interrupt. Each UUID builder fills all 16 bytes first
 * and applies uuid_marked last; only version 0 skips that step and stays all zero.
 */
#include "data/digests.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "array/list_walks.hpp"
#include "base/random.hpp"
#include "call/context.hpp"
#include "distribution/stream.hpp"
#include "number/convert.hpp"

namespace kavrel {

namespace {

constexpr const char* HASH_NAMES = "•hash takes \"sha224\", \"sha256\", \"sha384\" or \"sha512\"";
constexpr const char* UUID_FORMS =
    "•uuid takes version 0, 1, 4, 6 or 7 alone, 3 or 5 with a namespace and a name, or 8 with 16 bytes";
constexpr const char* NAME_BASED = "UUID versions 3 and 5 take a namespace and a name";

using Uuid = UuidBytes;

constexpr char HEX[] = "0123456789abcdef";

// The high half of each byte comes first, so 0xaf is appended as "af".
void append_hex(std::string& out, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out.push_back(HEX[bytes[i] >> 4]);
    out.push_back(HEX[bytes[i] & 15]);
  }
}

// Bytes hashed between two calls of the poll, whose countdown looks at every
// 64th: a look each 4 MiB, a few ms of hashing.
constexpr size_t DIGEST_BLOCK = size_t(1) << 16;

// The digest of the bytes, a block at a time, looking for an interrupt
// between blocks; false only when libcrypto fails, which it does not for these
// algorithms short of running out of memory.
Result<bool> digest(const EVP_MD* md, std::string_view bytes, uint8_t* out, unsigned* size, const CallContext& ctx) {
  // The owning pointer frees the context on every way out, including the early return when an
  // interrupt is found.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> state(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!state || EVP_DigestInit_ex(state.get(), md, nullptr) != 1) return false;
  // 100,000 bytes go in as blocks of 65,536 and 34,464. Empty input runs no round and still gets
  // its proper digest from the final call.
  for (size_t at = 0; at < bytes.size(); at += DIGEST_BLOCK) {
    TRY(ctx.session.control.check_interrupt(ctx.span));
    if (EVP_DigestUpdate(state.get(), bytes.data() + at, std::min(DIGEST_BLOCK, bytes.size() - at)) != 1)
      return false;
  }
  return EVP_DigestFinal_ex(state.get(), out, size) == 1;
}

const EVP_MD* hash_algorithm(std::string_view name) {
  if (name == "sha224") return EVP_sha224();
  if (name == "sha256") return EVP_sha256();
  if (name == "sha384") return EVP_sha384();
  if (name == "sha512") return EVP_sha512();
  return nullptr;
}

Item uuid_item(const Uuid& u) { return char_vector_of_text(uuid_text(u)); }

// Fills from the last byte back, so the most significant byte ends up first. Bits above the given
// width are dropped: 0x10203 with a width of 2 stores 02 03.
void put_be(uint8_t* at, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = uint8_t(value);
}

Uuid random_uuid() {
  Uuid u;
  session_stream().fill_bytes(u);
  return u;
}

// 100 ns intervals since the Gregorian reform, 1582-10-15.
uint64_t gregorian_ticks() {
  constexpr uint64_t UNIX_EPOCH_TICKS = 0x01B21DD213814000;
  const auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  return UNIX_EPOCH_TICKS + uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since_unix).count() / 100);
}

// Versions 1 and 6: the clock sequence and node are random; the node has its
// multicast bit set, which marks it as no hardware address.
Uuid time_uuid(unsigned version) {
  // Randomness goes in first because the time fields then overwrite bytes 0 to 7, which leaves
  // bytes 8 to 15 random.
  Uuid u = random_uuid();
  u[10] |= 0x01;
  // The three time fields hold 32 + 16 + 12 = 60 bits, so the count is cut to that width.
  const uint64_t t = gregorian_ticks() & ((uint64_t(1) << 60) - 1);
  if (version == 1) {
    // The low part of the time leads here: a count of 0x123456789abcdef is stored as 89abcdef,
    // 4567, 0123. The top four bits of byte 6 stay zero until the version is marked.
    put_be(&u[0], t & 0xffffffff, 4);
    put_be(&u[4], (t >> 32) & 0xffff, 2);
    put_be(&u[6], (t >> 48) & 0x0fff, 2);
  } else {
    // The high part leads instead, so the same count is stored as 12345678, 9abc, 0def and later
    // UUIDs sort after earlier ones.
    put_be(&u[0], t >> 28, 4);
    put_be(&u[4], (t >> 12) & 0xffff, 2);
    put_be(&u[6], t & 0x0fff, 2);
  }
  return uuid_marked(u, version);
}

Uuid unix_time_uuid() {
  Uuid u = random_uuid();
  const auto since_unix = std::chrono::system_clock::now().time_since_epoch();
  // The milliseconds take the first six bytes; the other ten keep their random content until
  // marking.
  put_be(&u[0], uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(since_unix).count()), 6);
  return uuid_marked(u, 7);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The standard hyphenated form, 8-4-4-4-12 digits in either case.
std::optional<Uuid> parse_uuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid u{};
  // Counts hexadecimal digits only, not hyphens, so 32 digits fill exactly 16 bytes.
  size_t at = 0;
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int d = hex_digit(text[i]);
    if (d < 0) return std::nullopt;
    // The first digit of a pair lands in the low half and the second pushes it up: '6' then 'b'
    // gives 0x06, then 0x6b.
    u[at / 2] = uint8_t(u[at / 2] << 4 | d);
    ++at;
  }
  return u;
}

// The four short names match in any letter case; other text must itself be a full UUID, or the
// result is empty.
std::optional<Uuid> namespace_uuid(std::string_view text) {
  const std::string lower = lower_case_text(text);
  if (lower == "dns") return parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  if (lower == "url") return parse_uuid("6ba7b811-9dad-11d1-80b4-00c04fd430c8");
  if (lower == "oid") return parse_uuid("6ba7b812-9dad-11d1-80b4-00c04fd430c8");
  if (lower == "x500") return parse_uuid("6ba7b814-9dad-11d1-80b4-00c04fd430c8");
  return parse_uuid(text);
}

Result<Item> name_based_uuid(const Item& left, unsigned version, const CallContext& ctx) {
  std::optional<ShapedTexts> texts = value_as_shaped_texts(left);
  if (!texts) return call_error(ctx, ErrorCode::Domain, "expected text");
  // Exactly two texts are taken, namespace then name; an array of higher rank is refused even if
  // it holds two.
  if (texts->dims.size() > 1 || texts->texts.size() != 2) return call_error(ctx, ErrorCode::Domain, NAME_BASED);
  const std::optional<Uuid> space = namespace_uuid(texts->texts[0]->text);
  if (!space) return call_error(ctx, ErrorCode::Domain, "unknown UUID namespace");
  // The namespace is hashed as its 16 raw bytes, not its hyphenated text, with the name's bytes
  // directly after it.
  std::string input(reinterpret_cast<const char*>(space->data()), space->size());
  input += texts->texts[1]->text;
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!TRY(digest(version == 3 ? EVP_md5() : EVP_sha1(), input, out, &size, ctx)))
    return call_error(ctx, ErrorCode::Domain, "the digest failed");
  Uuid u;
  // MD5 yields exactly 16 bytes; SHA-1 yields 20, of which the last four are dropped.
  std::copy_n(out, 16, u.begin());
  return uuid_item(uuid_marked(u, version));
}

Result<Item> custom_uuid(const Item& left, const CallContext& ctx) {
  std::optional<Bytes> bytes = bytes_from_value(left);
  if (!bytes) return call_error(ctx, ErrorCode::Domain, "bytes must be integral numbers in 0..255");
  if (bytes->size() != 16) return call_error(ctx, ErrorCode::Domain, "UUID version 8 takes 16 bytes");
  Uuid u;
  std::copy_n(bytes->data(), 16, u.begin());
  return uuid_item(uuid_marked(u, 8));
}

}  // namespace

Result<Item> system_hash(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  const DataBytes bytes = TRY(data_bytes(right, ctx));
  const std::string name = TRY(left_text_or_default(left, "sha256", ctx));
  const EVP_MD* md = hash_algorithm(name);
  if (!md) return call_error(ctx, ErrorCode::Domain, HASH_NAMES);
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  if (!TRY(digest(md, bytes.view(), out, &size, ctx))) return call_error(ctx, ErrorCode::Domain, "the digest failed");
  std::string hex;
  // Two characters per byte: a SHA-256 digest of 32 bytes becomes 64 characters.
  hex.reserve(2 * size);
  append_hex(hex, out, size);
  return char_vector_of_text(hex);
}

Result<Item> system_uuid(const std::optional<Item>& left, const Item& right, const CallContext& ctx) {
  if (!right.is_number()) return call_error(ctx, ErrorCode::Domain, "expected numeric elements");
  const KindResult<int64_t> version = item_to_integer(right);
  if (!version) return call_error(ctx, version.error(), "•uuid needs a version number");
  const bool takes_left = *version == 3 || *version == 5 || *version == 8;
  const bool known = takes_left || *version == 0 || *version == 1 || *version == 4 || *version == 6 || *version == 7;
  // A left argument must be present exactly when the version needs one, so 4 with one fails just
  // as 5 without one does. The dereferences of left below rely on this check.
  if (!known || takes_left != left.has_value()) return call_error(ctx, ErrorCode::Domain, UUID_FORMS);
  switch (*version) {
    case 0: return uuid_item(Uuid{});
    case 1: return uuid_item(time_uuid(1));
    case 4: return uuid_item(uuid_marked(random_uuid(), 4));
    case 6: return uuid_item(time_uuid(6));
    case 7: return uuid_item(unix_time_uuid());
    case 8: return custom_uuid(*left, ctx);
    // Only 3 and 5 get here, since unknown versions have already been refused.
    default: return name_based_uuid(*left, unsigned(*version), ctx);
  }
}

}  // namespace kavrel

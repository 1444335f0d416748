/*
 * Signs the four parts of a message with HMAC-SHA256 and decides whether a received signature is
 * accepted. Signer sets up one keyed context, and each sign call runs the parts through a
 * duplicate of it. verify_signature computes the expected text, compares, and hands a match to
 * ReplayGuard, which keeps a bounded window of signatures under its mutex. With an empty key it
 * accepts without touching the guard.
 */
#include "gantrel/src/wire/signing.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <random>

#include "base/core.hpp"

namespace gantrel {

std::string digest_hex(const unsigned char (&digest)[32]) {
  static const char hex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (std::size_t i = 0; i < 32; ++i) {
    // Byte 0xA3 at index 0 gives 'a' at position 0 and '3' at position 1.
    out[2 * i] = hex[digest[i] >> 4];
    out[2 * i + 1] = hex[digest[i] & 15];
  }
  return out;
}

struct Signer::Keyed {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  // Both free functions accept null, so a half-filled Keyed can be destroyed too.
  ~Keyed() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
};

Signer::Signer(std::string_view key) : enabled_(!key.empty()) {
  if (!enabled_) return;
  keyed_ = std::make_unique<Keyed>();
  keyed_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  KV_CHECK(keyed_->mac, "HMAC is not available from libcrypto");
  keyed_->ctx = EVP_MAC_CTX_new(keyed_->mac);
  KV_CHECK(keyed_->ctx, "HMAC context allocation failed");
  // The parameter constructor takes a non-const char pointer, hence an array; length 0 makes it
  // measure the string.
  char digest_name[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0), OSSL_PARAM_END};
  int ok = EVP_MAC_init(keyed_->ctx, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params);
  KV_CHECK(ok == 1, "HMAC-SHA256 key setup failed");
}

Signer::~Signer() = default;

std::string Signer::sign(std::string_view header, std::string_view parent, std::string_view metadata,
                         std::string_view content) const {
  if (!enabled_) return {};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(keyed_->ctx);
  KV_CHECK(ctx, "HMAC context copy failed");
  bool ok = true;
  for (std::string_view part : {header, parent, metadata, content})
    ok = ok && EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(part.data()), part.size()) == 1;
  unsigned char digest[32];
  std::size_t n = 0;
  ok = ok && EVP_MAC_final(ctx, digest, &n, sizeof digest) == 1 && n == sizeof digest;
  // Freed before the check, so a failure reported there does not leave the copy behind.
  EVP_MAC_CTX_free(ctx);
  KV_CHECK(ok, "HMAC-SHA256 failed");
  return digest_hex(digest);
}

std::string sign_parts(std::string_view key, std::string_view header, std::string_view parent,
                       std::string_view metadata, std::string_view content) {
  return Signer(key).sign(header, parent, metadata, content);
}

std::size_t ReplayGuard::Hash::operator()(std::string_view s) const noexcept {
  return std::hash<std::string_view>{}(s) ^ seed;
}

// A window of 0 becomes 1; otherwise record would take the front of an empty queue.
ReplayGuard::ReplayGuard(std::size_t window)
    : window_(window < 1 ? 1 : window), seen_(0, Hash{static_cast<std::size_t>(std::random_device{}())}) {}

bool ReplayGuard::record(std::string_view signature) {
  std::lock_guard lock(mutex_);
  if (seen_.contains(signature)) return false;
  if (order_.size() == window_) {
    // The set entry goes first, since its view points into the string that pop_front destroys.
    seen_.erase(order_.front());
    order_.pop_front();
  }
  // A deque never moves its elements, so the set's views stay valid.
  order_.emplace_back(signature);
  seen_.insert(order_.back());
  return true;
}

Verdict verify_signature(const Signer& signer, ReplayGuard& guard, std::string_view signature,
                         std::string_view header, std::string_view parent, std::string_view metadata,
                         std::string_view content) {
  if (!signer.enabled()) return Verdict::Accepted;
  std::string expected = signer.sign(header, parent, metadata, content);
  // Lengths must agree first, as CRYPTO_memcmp reads expected.size() bytes from both sides.
  if (signature.size() != expected.size() || CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0)
    return Verdict::Mismatch;
  // Mismatches never reach the guard, so they cannot push accepted signatures out of the window.
  return guard.record(signature) ? Verdict::Accepted : Verdict::Replayed;
}

}  // namespace gantrel

#pragma once
// Message signatures: HMAC-SHA256 over the four JSON parts, as lower-case hex, and the replay
// guard that refuses a signature accepted before. An empty key switches both off.

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace gantrel {

// 64 lower-case hexadecimal characters, high half of each byte first.
std::string digest_hex(const unsigned char (&digest)[32]);

// A keyed HMAC context made once; each signature works on a copy of it. Never shows the key.
class Signer {
 public:
  explicit Signer(std::string_view key);
  ~Signer();
  Signer(const Signer&) = delete;
  Signer& operator=(const Signer&) = delete;

  bool enabled() const { return enabled_; }
  // The signature text of the parts joined with nothing between; empty when the key is.
  std::string sign(std::string_view header, std::string_view parent, std::string_view metadata,
                   std::string_view content) const;

 private:
  struct Keyed;
  bool enabled_;
  std::unique_ptr<Keyed> keyed_;
};

std::string sign_parts(std::string_view key, std::string_view header, std::string_view parent,
                       std::string_view metadata, std::string_view content);

// The latest accepted signatures, the oldest forgotten first once the window is full.
class ReplayGuard {
 public:
  static constexpr std::size_t WINDOW = std::size_t(1) << 20;
  explicit ReplayGuard(std::size_t window = WINDOW);
  // False when the signature was recorded already.
  bool record(std::string_view signature);

 private:
  struct Hash {
    std::size_t seed;
    std::size_t operator()(std::string_view s) const noexcept;
  };
  std::mutex mutex_; // "wire replay"
  std::size_t window_;
  std::deque<std::string> order_;
  std::unordered_set<std::string_view, Hash> seen_;
};

enum class Verdict : unsigned char { Accepted, Mismatch, Replayed };

// The received signature frame against the received parts. The comparison takes the same time
// wherever the first differing byte lies; another length is a mismatch.
Verdict verify_signature(const Signer& signer, ReplayGuard& guard, std::string_view signature,
                         std::string_view header, std::string_view parent, std::string_view metadata,
                         std::string_view content);

}  // namespace gantrel

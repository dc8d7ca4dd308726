// SHA-256, fed piece by piece as the data streams past: the program's own
// on Linux (platform/sha256), the system's CNG on Windows.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <system_error>

namespace platform {

class Sha256 {
 public:
  static constexpr std::size_t DigestSize = 32;
  using Digest = std::array<std::byte, DigestSize>;

  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Adds bytes to the message. A failure of the system's hash (CNG) is kept
  // and reported by Final.
  void Update(std::span<const std::byte> bytes);
  // The digest of everything added since construction or the last Final;
  // the hash then starts over with an empty message.
  Digest Final(std::error_code& ec);

 private:
  struct State;
  std::unique_ptr<State> Impl;
};

// Lower-case hexadecimal, two digits a byte, as sha256sum prints digests.
inline std::string HexOf(std::span<const std::byte> bytes) {
  constexpr char Digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::byte b : bytes) {
    const auto value = std::to_integer<unsigned>(b);
    text += Digits[value >> 4];
    text += Digits[value & 0xF];
  }
  return text;
}

}  // namespace platform

// Tests of the SHA-256 of the platform layer against published test vectors,
// fed whole and in uneven chunks.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/Hash.h"

namespace {

std::string HashInChunks(std::string_view message, std::size_t chunk) {
  platform::Sha256 hash;
  for (std::size_t at = 0; at < message.size(); at += chunk)
    hash.Update(std::as_bytes(std::span(message.data() + at, std::min(chunk, message.size() - at))));
  std::error_code ec;
  const auto digest = hash.Final(ec);
  EXPECT_FALSE(ec) << ec.message();
  return platform::HexOf(digest);
}

struct Vector {
  std::string Message;
  const char* Digest;
};

// FIPS 180-2 appendix B and the empty message; 55, 56 and 64 bytes sit at the
// edges of SHA-256's padding.
const Vector Vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
};

TEST(Sha256, MatchesTheTestVectorsWholeAndInChunks) {
  for (const Vector& v : Vectors) {
    SCOPED_TRACE(v.Message.substr(0, 60));
    EXPECT_EQ(HashInChunks(v.Message, v.Message.size() + 1), v.Digest);
    EXPECT_EQ(HashInChunks(v.Message, 1), v.Digest);
    EXPECT_EQ(HashInChunks(v.Message, 63), v.Digest);
  }
}

// The maker hashes file after file with one object.
TEST(Sha256, StartsOverAfterFinal) {
  platform::Sha256 hash;
  std::error_code ec;
  hash.Update(std::as_bytes(std::span(std::string_view("something else"))));
  (void)hash.Final(ec);
  hash.Update(std::as_bytes(std::span(std::string_view("abc"))));
  EXPECT_EQ(platform::HexOf(hash.Final(ec)), Vectors[1].Digest);
  EXPECT_EQ(platform::HexOf(hash.Final(ec)), Vectors[0].Digest);
  EXPECT_FALSE(ec);
}

TEST(Sha256, HexIsLowerCaseTwoDigitsAByte) {
  const std::byte bytes[] = {std::byte{0x00}, std::byte{0x0F}, std::byte{0xA0}, std::byte{0xFF}};
  EXPECT_EQ(platform::HexOf(bytes), "000fa0ff");
}

}  // namespace

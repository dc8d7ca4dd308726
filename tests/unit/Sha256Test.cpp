// Tests of the program's own SHA-256 on each of its paths, the portable one
// and the one on the processor's SHA instructions: published test vectors,
// random messages fed in random pieces against the system's sha256sum, and
// the two compression functions against each other.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "TestFiles.h"
#include "platform/Hash.h"
#include "platform/sha256/Sha256.h"

namespace {

namespace sha256 = platform::sha256;

struct HashPath {
  const char* Name;
  sha256::Compressor Compress;
};

// The paths this processor can run; the accelerated one is left out, and
// said so, where it lacks the instructions.
std::vector<HashPath> Paths() {
  std::vector<HashPath> paths{{"portable", &sha256::CompressPortable}};
  if (sha256::Accelerated() != nullptr) paths.push_back({sha256::AcceleratedName(), sha256::Accelerated()});
  return paths;
}

std::vector<std::byte> RandomBytes(std::mt19937& random, std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::byte& b : bytes) b = static_cast<std::byte>(random() & 0xFF);
  return bytes;
}

// The message fed in pieces of random lengths, empty ones among them; long
// pieces now and then, so that whole blocks go straight to the compressor.
std::string HashInRandomPieces(sha256::Compressor compress, std::span<const std::byte> message,
                               std::mt19937& random) {
  sha256::Hasher hasher(compress);
  std::uniform_int_distribution<std::size_t> shortPiece(0, 70), longPiece(0, 5000);
  for (std::size_t at = 0; at < message.size();) {
    const std::size_t step = std::min(message.size() - at, random() % 4 == 0 ? longPiece(random) : shortPiece(random));
    hasher.Update(message.subspan(at, step));
    at += step;
  }
  return platform::HexOf(hasher.Final());
}

std::string HashWhole(sha256::Compressor compress, std::string_view message) {
  sha256::Hasher hasher(compress);
  hasher.Update(std::as_bytes(std::span(message)));
  return platform::HexOf(hasher.Final());
}

TEST(Sha256Paths, MatchTheStandardVectors) {
  struct Vector {
    std::string Message;
    const char* Digest;
  };
  const Vector vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const HashPath& path : Paths()) {
    for (const Vector& v : vectors) {
      SCOPED_TRACE(std::string(path.Name) + ": " + v.Message.substr(0, 40));
      EXPECT_EQ(HashWhole(path.Compress, v.Message), v.Digest);
    }
  }
  if (sha256::Accelerated() == nullptr)
    GTEST_SKIP() << "this processor has no " << sha256::AcceleratedName() << " SHA instructions: portable path only";
}

// The 0 to 300-byte messages cover every place the padding can fall in one
// and two blocks; the large ones cross many blocks and pieces. Every digest
// is compared with sha256sum's of the same bytes in a file.
class Sha256AgainstSha256sum : public testfiles::TempDirTest {};

TEST_F(Sha256AgainstSha256sum, RandomMessagesOfManyLengths) {
  std::mt19937 random(20261215);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (std::size_t n : {1000, 4095, 4096, 4097, 65536 + 63, 1 << 20, (3 << 20) + 55}) lengths.push_back(n);

  std::map<std::string, std::vector<std::byte>> messages;
  for (std::size_t n : lengths) {
    char name[32];
    std::snprintf(name, sizeof name, "m%08zu", n);
    std::vector<std::byte> bytes = RandomBytes(random, n);
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), n);
    messages.emplace(name, std::move(bytes));
  }

  const std::string command = "cd '" + Dir.string() + "' && sha256sum m* 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::map<std::string, std::string> expected;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    const std::string text(line);
    if (text.size() > 66 && text.compare(64, 2, "  ") == 0)
      expected[text.substr(66, text.find_last_not_of("\n") - 65)] = text.substr(0, 64);
    else
      ADD_FAILURE() << "sha256sum: " << text;
  }
  ASSERT_EQ(::pclose(pipe), 0) << "sha256sum failed";
  ASSERT_EQ(expected.size(), messages.size());

  for (const HashPath& path : Paths()) {
    for (const auto& [name, bytes] : messages) {
      SCOPED_TRACE(std::string(path.Name) + ": " + std::to_string(bytes.size()) + " bytes");
      EXPECT_EQ(HashInRandomPieces(path.Compress, bytes, random), expected[name]);
    }
  }
  // And what the rest of the program uses, on the path chosen for it.
  for (const auto& [name, bytes] : messages) {
    platform::Sha256 hash;
    hash.Update(bytes);
    std::error_code ec;
    EXPECT_EQ(platform::HexOf(hash.Final(ec)), expected[name]) << bytes.size() << " bytes";
    EXPECT_FALSE(ec);
  }
}

// Straight on the compression functions: random states (not only the
// initial one), runs of 1 to 40 blocks in one call, and blocks at every
// alignment, as Update hands the caller's own bytes over.
TEST(Sha256Paths, AcceleratedAndPortableCompressAlike) {
  if (sha256::Accelerated() == nullptr)
    GTEST_SKIP() << "this processor has no " << sha256::AcceleratedName() << " SHA instructions";
  std::mt19937 random(7);
  const std::vector<std::byte> data = RandomBytes(random, 40 * 64 + 16);
  for (int trial = 0; trial < 200; ++trial) {
    std::uint32_t portable[8], fast[8];
    for (int i = 0; i < 8; ++i) portable[i] = fast[i] = static_cast<std::uint32_t>(random());
    const std::size_t offset = trial % 16, blocks = 1 + random() % 40;
    sha256::CompressPortable(portable, data.data() + offset, blocks);
    sha256::Accelerated()(fast, data.data() + offset, blocks);
    EXPECT_TRUE(std::equal(portable, portable + 8, fast)) << blocks << " blocks at offset " << offset;
  }
}

// The hash everything uses is the accelerated one where there is one, and
// the portable one when SELFBUILD_SHA256=portable asks for it (the test
// runs again with that set).
TEST(Sha256Paths, TheChosenPathFollowsTheProcessorAndTheEnvironment) {
  const char* forced = std::getenv("SELFBUILD_SHA256");
  const bool portable = (forced != nullptr && std::string_view(forced) == "portable") || !sha256::Accelerated();
  EXPECT_EQ(sha256::Chosen(), portable ? &sha256::CompressPortable : sha256::Accelerated());
  EXPECT_STREQ(sha256::NameOf(sha256::Chosen()), portable ? "portable" : sha256::AcceleratedName());
  RecordProperty("sha256_path", sha256::NameOf(sha256::Chosen()));
}

}  // namespace

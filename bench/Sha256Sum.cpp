// selfbuild-sha256sum: sha256sum on the program's own SHA-256, for the
// benchmark against openssl and for the check of another processor's build
// under emulation (no test framework, so it cross-builds alone). Prints
// "DIGEST  FILE" for each file as sha256sum does, on the path
// SELFBUILD_SHA256 selects. With --self-test first it checks the standard
// vectors and the accelerated path against the portable one, and prints
// which path this processor takes.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Hash.h"
#include "platform/sha256/Sha256.h"

namespace {

namespace sha256 = platform::sha256;

// Hashes one message from start to finish on the given compressor, not the one chosen for normal
// use, so SelfTest can put each path through the same vectors.
std::string Hex(sha256::Compressor compress, std::string_view message) {
  sha256::Hasher hasher(compress);
  hasher.Update(std::as_bytes(std::span(message)));
  return platform::HexOf(hasher.Final());
}

bool SelfTest() {
  struct Vector {
    std::string Message;
    const char* Digest;
  };
  // The lengths matter: 56 bytes plus the padding's 0x80 byte and 8-byte length make 65, one too
  // many for a 64-byte block, so the padding spills into a second one. The 112-byte message leaves
  // 48 in its last block, where padding fits, and the million bytes run through many blocks.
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
  std::vector<sha256::Compressor> paths{&sha256::CompressPortable};
  if (sha256::Accelerated() != nullptr) paths.push_back(sha256::Accelerated());
  bool ok = true;
  for (sha256::Compressor path : paths)
    for (const Vector& v : vectors)
      if (Hex(path, v.Message) != v.Digest) {
        std::fprintf(stderr, "%s: wrong digest of a %zu-byte vector\n", sha256::NameOf(path), v.Message.size());
        ok = false;
      }
  // The vectors start from SHA-256's fixed initial state. Here both compressors also get random
  // states and data, called directly without padding. The fixed seed makes a failing trial repeat
  // on the next run.
  if (sha256::Accelerated() != nullptr) {
    std::mt19937 random(7);
    // Room for the largest case: offset 15 plus 40 blocks of 64 bytes ends at 2575 of these 2576
    // bytes.
    std::vector<std::byte> data(40 * 64 + 16);
    for (std::byte& b : data) b = static_cast<std::byte>(random() & 0xFF);
    for (int trial = 0; trial < 200; ++trial) {
      std::uint32_t portable[8], fast[8];
      // Both start from equal copies, because each call updates its state in place.
      for (int i = 0; i < 8; ++i) portable[i] = fast[i] = static_cast<std::uint32_t>(random());
      // The offset runs through 0 to 15, so unaligned input is tried too.
      const std::size_t offset = trial % 16, blocks = 1 + random() % 40;
      sha256::CompressPortable(portable, data.data() + offset, blocks);
      sha256::Accelerated()(fast, data.data() + offset, blocks);
      if (std::memcmp(portable, fast, sizeof portable) != 0) {
        std::fprintf(stderr, "%s and portable differ: %zu blocks at offset %zu\n", sha256::AcceleratedName(),
                     blocks, offset);
        ok = false;
      }
    }
  }
  std::printf("path: %s (accelerated: %s)\n", sha256::NameOf(sha256::Chosen()),
              sha256::Accelerated() != nullptr ? sha256::AcceleratedName() : "none on this processor");
  return ok;
}

}  // namespace

// A failed self-test or a file that cannot be opened sets the exit status to 1, but the remaining
// files are still hashed.
int main(int argc, char** argv) {
  int status = 0;
  int first = 1;
  if (argc > 1 && std::string_view(argv[1]) == "--self-test") {
    if (!SelfTest()) status = 1;
    first = 2;
  }
  std::vector<std::byte> buffer(1 << 20);
  for (int i = first; i < argc; ++i) {
    std::FILE* file = std::fopen(argv[i], "rb");
    if (file == nullptr) {
      std::fprintf(stderr, "cannot open %s\n", argv[i]);
      status = 1;
      continue;
    }
    // A new hasher for each file, so nothing carries over from the one before.
    sha256::Hasher hasher;
    for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
      hasher.Update(std::span(buffer.data(), n));
    std::fclose(file);
    std::printf("%s  %s\n", platform::HexOf(hasher.Final()).c_str(), argv[i]);
  }
  return status;
}

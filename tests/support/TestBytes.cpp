// Test support that runs on every system: byte strings, whole files, and
// self-build files put together byte by byte.
#include "TestBytes.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "container/StubSeal.h"

namespace testfiles {

// Builds byte strings in memory and moves them to and from disk, so that tests can lay out
// self-build files at known offsets. Content is made by Pattern, FakeStub and MakeHeader, turned
// into bytes by HeaderBytes and joined by Concat; nothing random is involved, so equal arguments
// give equal bytes. Failures to write are reported as fatal gtest failures, which leave only the
// writing function, not its caller.
Bytes ToBytes(std::string_view text) {
  Bytes out(text.size());
  std::memcpy(out.data(), text.data(), text.size());
  return out;
}

Bytes Pattern(std::size_t n, std::uint32_t seed) {
  Bytes out(n);
  // The + 1 gives seed 0 a nonzero start, since the shifts below would turn 0 into 0 forever. With
  // seed 0, x starts at 1, becomes 0x42021 after the three steps, and the first byte is 0x21.
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::byte>(x);
  }
  return out;
}

void WriteFile(const std::filesystem::path& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

void AppendFile(const std::filesystem::path& path, const Bytes& content) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  ASSERT_TRUE(out.good()) << "cannot append to " << path;
}

Bytes ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Bytes out(chars.size());
  if (!chars.empty()) std::memcpy(out.data(), chars.data(), chars.size());
  return out;
}

Bytes FakeStub(std::size_t size) {
  Bytes stub = Pattern(size, 0x5EED);
  const auto marker = StubSealMarker();
  const std::size_t at = size / 2;
  // A stub too short for the marker and four length bytes after its middle stays plain pattern,
  // with no slot.
  if (size >= at + StubSealMarkerSize + 4) {
    std::copy(marker.begin(), marker.end(), stub.begin() + static_cast<std::ptrdiff_t>(at));
    WriteLittleEndian32(stub, at + StubSealMarkerSize, static_cast<std::uint32_t>(size));
  }
  return stub;
}

void SetCertificateTable(Bytes& file, std::uint32_t offset, std::uint32_t size, bool pe64) {
  constexpr std::size_t Pe = 0x80;
  constexpr std::size_t Optional = Pe + 24;
  // The fixed part of the optional header is 16 bytes longer in 64-bit files. The directories
  // start at 152 + 96 = 248 or 152 + 112 = 264, which puts the security entry, index 4 at 8 bytes
  // each, at 280 or 296.
  const std::size_t directories = Optional + (pe64 ? 112 : 96);
  std::fill(file.begin(), file.begin() + 512, std::byte{0});
  file[0] = std::byte{'M'};
  file[1] = std::byte{'Z'};
  WriteLittleEndian32(file, 0x3C, Pe);
  file[Pe] = std::byte{'P'};
  file[Pe + 1] = std::byte{'E'};
  // Four bytes go out here, so the 16-bit section count behind the machine becomes zero too.
  WriteLittleEndian32(file, Pe + 4, pe64 ? 0x8664 : 0x014C);       // machine; no sections
  WriteLittleEndian32(file, Pe + 20, pe64 ? 240 : 224);             // the optional header's size
  WriteLittleEndian32(file, Optional, pe64 ? 0x20B : 0x10B);        // its magic
  WriteLittleEndian32(file, directories - 4, 16);                   // data directories
  WriteLittleEndian32(file, directories + 4 * 8, offset);           // the security entry
  WriteLittleEndian32(file, directories + 4 * 8 + 4, size);
}

SelfBuildHeader MakeHeader(std::string_view fileName, std::int32_t totalSize, std::string_view title,
                           std::string_view info, std::string_view targetDir) {
  SelfBuildHeader h{};
  h.FileName.Assign(fileName);
  h.Title.Assign(title);
  h.Info.Assign(info);
  h.TargetDir.Assign(targetDir);
  h.SetTotalSize(totalSize);
  return h;
}

Bytes HeaderBytes(const SelfBuildHeader& header) {
  Bytes out(sizeof header);
  // Copies the object as it lies in memory, so the file layout is exactly the struct's layout.
  std::memcpy(out.data(), &header, sizeof header);
  return out;
}

Bytes Concat(std::initializer_list<const Bytes*> parts) {
  Bytes out;
  for (const Bytes* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

}  // namespace testfiles

// Test support that runs on every system: byte strings, whole files, and
// self-build files put together byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "container/SelfBuildHeader.h"

namespace testfiles {

using Bytes = std::vector<std::byte>;

Bytes ToBytes(std::string_view text);
// n bytes of a repeatable pattern that differs with seed, so a piece out of
// place or a byte lost shows up in a comparison.
Bytes Pattern(std::size_t n, std::uint32_t seed = 1);
void WriteFile(const std::filesystem::path& path, const Bytes& content);
void AppendFile(const std::filesystem::path& path, const Bytes& content);
Bytes ReadFile(const std::filesystem::path& path);

// A stand-in stub: size bytes holding a sealed length slot (see StubSeal.h)
// that records size, as the build does for the real stub.
Bytes FakeStub(std::size_t size);

// Makes the first bytes of file the PE headers of a Windows program (32-bit,
// or 64-bit with pe64) whose security entry names a certificate table of
// size bytes at offset, as signing a program leaves them. The file must
// hold at least 512 bytes.
void SetCertificateTable(Bytes& file, std::uint32_t offset, std::uint32_t size, bool pe64 = false);

// A header with the given fields; every other byte zero.
SelfBuildHeader MakeHeader(std::string_view fileName, std::int32_t totalSize, std::string_view title = {},
                           std::string_view info = {}, std::string_view targetDir = {});
Bytes HeaderBytes(const SelfBuildHeader& header);

// stub, then header, then first piece.
Bytes Concat(std::initializer_list<const Bytes*> parts);

}  // namespace testfiles

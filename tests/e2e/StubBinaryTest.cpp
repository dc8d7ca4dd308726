// The built stub as a file: its sealed length, its size and what it needs
// at run time.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "E2eSupport.h"
#include "RecordingHost.h"
#include "TestFiles.h"
#include "container/StubSeal.h"
#include "platform/Platform.h"
#include "rebuild/Rebuild.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The seal of the built stub, read through every byte, and its length.
StubSealReading SealOfStub(std::int64_t& length) {
  std::error_code ec;
  platform::File file = platform::File::OpenRead(TestedStub(SELFBUILD_STUB), platform::Sharing::Read, ec);
  EXPECT_FALSE(ec) << ec.message();
  length = file.Length(ec);
  const StubSealReading seal = ReadStubSeal(file, length, SealScan::EveryMarker, ec);
  EXPECT_FALSE(ec) << ec.message();
  return seal;
}

TEST(StubBinaryTest, LengthSlotHoldsTheFileLength) {
  std::int64_t length = 0;
  const StubSealReading seal = SealOfStub(length);
  EXPECT_EQ(seal.Markers, 1u) << "the stub must hold the length marker exactly once";
  EXPECT_EQ(seal.Length, std::optional<std::uint32_t>(static_cast<std::uint32_t>(length)));
}

// A self-build file made from the built stub by selfbuild-make: its header
// loads from the stub's sealed length and the whole file rebuilds.
TEST(StubBinaryTest, SelfBuildFileMadeFromItLoadsAndRebuilds) {
  char name[] = "/tmp/sbbin-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const fs::path dir = name;
  const testfiles::Bytes original = testfiles::Pattern(100'000, 9);
  testfiles::WriteFile(dir / "in.bin", original);
  const CommandResult made =
      RunCommand({SELFBUILD_MAKE, (dir / "in.bin").string(), "-o", (dir / "pack.run").string(), "--stub",
                  TestedStub(SELFBUILD_STUB), "--pieces", "3", "--title", "Sealed"},
                 {}, 60s);
  ASSERT_EQ(made.ExitCode, 0) << made.Output;

  std::int64_t stubLength = 0;
  const StubSealReading seal = SealOfStub(stubLength);
  ASSERT_TRUE(seal.Length);
  RebuildSession session;
  session.SelfPath = (dir / "pack.run").string();
  session.HeaderOffset = static_cast<std::int32_t>(*seal.Length);
  testfiles::RecordingHost host;
  EXPECT_TRUE(LoadHeader(session, host));
  EXPECT_TRUE(host.Messages().empty());
  EXPECT_EQ(session.Header.Title.View(), "Sealed");
  EXPECT_EQ(session.Header.TotalSize(), 100'000);
  EXPECT_EQ(session.FirstPieceOffset, static_cast<std::int32_t>(stubLength) + HeaderSize);
  ASSERT_TRUE(JoinPieces(session, host, (dir / "out.bin").string()));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(dir / "out.bin"), original));
  fs::remove_all(dir);
}

TEST(StubBinaryTest, AtMostOneMebibyte) { EXPECT_LE(fs::file_size(TestedStub(SELFBUILD_STUB)), 1u << 20); }

TEST(StubBinaryTest, StrippedOfSymbols) {
  const CommandResult sections = RunCommand({"readelf", "-S", "-W", TestedStub(SELFBUILD_STUB)}, {});
  ASSERT_EQ(sections.ExitCode, 0);
  EXPECT_EQ(sections.Output.find(".symtab"), std::string::npos);
}

// Only the C library (and the unwinder of libgcc_s, which every glibc
// system has) is loaded from the system at start: FLTK and the C++ runtime
// are inside the stub, and the X and font libraries are opened by the stub
// itself when it shows a window, so it starts where they are not installed.
TEST(StubBinaryTest, NeedsOnlyTheCLibrary) {
  const std::set<std::string> allowed{"libc.so.6",       "libm.so.6",     "libdl.so.2",
                                      "libpthread.so.0", "libgcc_s.so.1", "ld-linux-x86-64.so.2"};
  const CommandResult dynamic = RunCommand({"readelf", "-d", "-W", TestedStub(SELFBUILD_STUB)}, {});
  ASSERT_EQ(dynamic.ExitCode, 0);
  const std::regex needed(R"(\(NEEDED\)\s+Shared library: \[([^\]]+)\])");
  int count = 0;
  for (std::sregex_iterator it(dynamic.Output.begin(), dynamic.Output.end(), needed), end; it != end; ++it) {
    ++count;
    EXPECT_TRUE(allowed.count((*it)[1].str())) << (*it)[1].str();
  }
  EXPECT_GT(count, 0);

  // Nor anything those load in turn.
  const CommandResult ldd = RunCommand({"ldd", TestedStub(SELFBUILD_STUB)}, {});
  ASSERT_EQ(ldd.ExitCode, 0) << ldd.Output;
  const std::regex loaded(R"(^\s*(\S+))");
  std::istringstream lines(ldd.Output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (!std::regex_search(line, match, loaded)) continue;
    const std::string name = fs::path(match[1].str()).filename().string();
    EXPECT_TRUE(allowed.count(name) || name == "linux-vdso.so.1") << line << "\nin\n" << ldd.Output;
  }
}

// Checksums are checked with the stub's own SHA-256: no crypto library is
// loaded on demand either, so none need be installed where a set is rebuilt.
TEST(StubBinaryTest, LoadsNoCryptoLibrary) {
  const testfiles::Bytes stub = testfiles::ReadFile(SELFBUILD_STUB);
  const std::string_view text(reinterpret_cast<const char*>(stub.data()), stub.size());
  for (const char* name : {"libcrypto", "libssl", "EVP_"}) EXPECT_EQ(text.find(name), std::string_view::npos) << name;
}

}  // namespace
}  // namespace e2e

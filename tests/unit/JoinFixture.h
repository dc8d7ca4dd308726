// The fixture of the piece joiner's tests: a byte-built self-build file in a
// temporary folder, the recording host, and the host calls of a complete
// join. Shared by the portable tests and the POSIX ones; its helpers are
// each test program's own (an unnamed namespace), as the tables' rows are.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "RecordingHost.h"
#include "TestFiles.h"
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::int32_t StubSize = 4096;

inline std::string Info(std::string_view text) { return "info:" + std::string(text); }

inline Bytes Prefix(const Bytes& bytes, std::size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

// Table rows print as their names (gtest would dump their bytes).
template <class Row>
  requires requires(const Row& row) { row.Name; }
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.Name;
}

class JoinFixture : public testfiles::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    session.SelfPath = Path("Photos.exe").string();
    session.HeaderOffset = StubSize;
    session.FirstPieceOffset = StubSize + HeaderSize;
    // Left from an earlier join: a join that gets going must replace it.
    session.UsedPieces = {"earlier"};
  }
  void TearDown() override {
    // Whatever way the join ended, it left no file open.
    EXPECT_THAT(testfiles::OpenFilesUnder(Dir), IsEmpty());
    TempDirTest::TearDown();
  }

  // Cuts original into the self-build file (first piece) and piece files.
  void Split(const Bytes& original, const std::vector<std::size_t>& lengths,
             std::optional<std::int32_t> totalSize = std::nullopt) {
    session.Header = testfiles::MakeHeader("out.bin", totalSize.value_or(static_cast<std::int32_t>(original.size())));
    testfiles::WriteSplit(session.SelfPath, StubSize, session.Header, original, lengths);
  }
  std::string Piece(std::int32_t n) const { return testfiles::PiecePath(session.SelfPath, n).string(); }
  std::string Output() const { return Path("out.bin").string(); }
  bool Join(const std::string& output) { return JoinPieces(session, host, output); }
  bool Join() { return Join(Output()); }

  // The calls of a join that reads the first piece and then the piece files
  // of the given lengths, each found where expected.
  static std::vector<std::string> CompleteLog(const std::vector<std::size_t>& lengths) {
    std::size_t total = 0;
    for (auto n : lengths) total += n;
    std::vector<std::string> log{"busy:on", "range:" + std::to_string(total), "pos:0", "pending"};
    std::size_t done = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      if (i > 0) log.push_back("pending");
      done += lengths[i];
      log.push_back("pos:" + std::to_string(done));
    }
    log.push_back("pending");  // the last chance to stop before the file is placed
    log.push_back("busy:off");
    return log;
  }

  RebuildSession session;
  testfiles::RecordingHost host{&session, [](const std::string& path) { return testfiles::IsOutputOpen(path); }};
};

}  // namespace

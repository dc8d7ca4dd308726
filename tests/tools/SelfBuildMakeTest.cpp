// Tests of selfbuild-make, run as the built program: the files it writes are
// parsed byte by byte, joined, and rebuilt by the rebuild engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RecordingHost.h"
#include "RunProgram.h"
#include "TestFiles.h"
#include "container/SelfBuildHeader.h"
#include "container/StubSeal.h"
#include "rebuild/Rebuild.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testfiles::Bytes;

namespace {

constexpr std::size_t StubSize = 4096;

using testfiles::RunResult;

// selfbuild-make unless the test names another program; the test's own
// stdin.
struct RunSetup : testfiles::RunSetup {
  RunSetup() {
    Tool = SELFBUILD_MAKE_PATH;
    CloseStdin = false;
  }
};

RunResult RunTool(const std::vector<std::string>& args, const fs::path& cwd, const RunSetup& setup = {}) {
  return testfiles::RunTool(args, cwd, setup);
}

struct StoredHeader {
  std::string Title, Info, FileName, TargetDir;
  std::int32_t TotalSize = -1;
  int AutoBuild = -1, DeleteAfterBuild = -1;
};

std::string StringAt(const Bytes& file, std::size_t at, std::size_t capacity) {
  const auto length = std::to_integer<std::size_t>(file[at]);
  EXPECT_LE(length, capacity) << "length byte at " << at;
  return std::string(reinterpret_cast<const char*>(file.data()) + at + 1, std::min(length, capacity));
}

StoredHeader HeaderAt(const Bytes& file, std::size_t at) {
  StoredHeader h;
  h.Title = StringAt(file, at + 0, 50);
  h.Info = StringAt(file, at + 51, 255);
  h.FileName = StringAt(file, at + 307, 50);
  h.TargetDir = StringAt(file, at + 358, 80);
  h.TotalSize = static_cast<std::int32_t>(ReadLittleEndian32(file, at + 439));
  h.AutoBuild = std::to_integer<int>(file[at + 443]);
  h.DeleteAfterBuild = std::to_integer<int>(file[at + 444]);
  return h;
}

std::string PieceName(std::string_view stem, std::size_t n) {
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%03zu", n);
  return std::string(stem) + suffix;
}

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// 1,048,576
std::string Grouped(std::size_t n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

class SelfBuildMakeTest : public testfiles::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Stub = testfiles::FakeStub(StubSize);
    testfiles::WriteFile(Path("stub"), Stub);
    fs::permissions(Path("stub"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
  void TearDown() override {
    for (const auto& at : Mounts) ::umount2(at.c_str(), MNT_DETACH);
    TempDirTest::TearDown();
  }

  // Sets are made without a checksum file unless a test asks for one with
  // --checksums: most tests are about other files.
  RunResult Make(std::vector<std::string> args, const RunSetup& setup = {}) {
    if (std::find(args.begin(), args.end(), "--checksums") == args.end() &&
        std::find(args.begin(), args.end(), "--no-checksums") == args.end())
      args.insert(args.begin(), "--no-checksums");
    return RunTool(args, Dir, setup);
  }

  // Mounts a small tmpfs below the test folder; false when this process may not mount.
  bool MountTmpfs(const fs::path& at, unsigned long flags, const char* options) {
    fs::create_directories(at);
    if (::mount("tmpfs", at.c_str(), "tmpfs", flags, options) != 0) return false;
    Mounts.push_back(at);
    return true;
  }

  Bytes Stub;
  std::vector<fs::path> Mounts;
};

// ---- Round trips -----------------------------------------------------------

struct Shape {
  const char* Name;
  std::size_t InputSize;
  std::vector<std::string> Options;
  std::vector<std::size_t> Pieces;  // the first piece, then piece files 1, 2, ...
};

const Shape Shapes[] = {
    {"EmptyInput", 0, {}, {0}},
    {"EmptyInputWithPieceSize", 0, {"--piece-size", "10"}, {0}},
    {"SmallerThanOnePiece", 100, {"--piece-size", "1k"}, {100}},
    {"ExactMultipleOfPieceSize", 3000, {"--piece-size", "1000"}, {1000, 1000, 1000}},
    {"KibibyteSuffix", 2500, {"--piece-size=1K"}, {1024, 1024, 452}},
    {"KibibyteSpelledOut", 2500, {"--piece-size", "1kib"}, {1024, 1024, 452}},
    {"DecimalKilobytes", 2500, {"--piece-size", "1KB"}, {1000, 1000, 500}},
    {"UnevenPieces", 10, {"--pieces", "3"}, {4, 3, 3}},
    {"OnePiece", 10, {"--pieces", "1"}, {10}},
    {"FirstPieceZero", 10, {"--first-piece", "0", "--piece-size", "4"}, {0, 4, 4, 2}},
    {"FirstPieceZeroRestInOneFile", 10, {"--first-piece", "0"}, {0, 10}},
    {"FirstPieceWithPieces", 11, {"--first-piece", "3", "--pieces", "3"}, {3, 4, 4}},
    {"FirstPieceLargerThanInput", 10, {"--first-piece", "1M"}, {10}},
    {"MoreThanNinePieces", 25, {"--piece-size", "2"}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1}},
    // Larger than the tool's 1 MiB copy buffer, so pieces cross buffer boundaries.
    {"PiecesLargerThanTheCopyBuffer", 3 * 1024 * 1024 + 5, {"--piece-size", "1200k"}, {1228800, 1228800, 688133}},
};

void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.Name; }

class ShapeTest : public SelfBuildMakeTest, public ::testing::WithParamInterface<Shape> {
 protected:
  // Cuts a patterned data.bin into out/Photos.exe and its pieces.
  Bytes MakeShape() {
    const Shape& shape = GetParam();
    const Bytes input = testfiles::Pattern(shape.InputSize, 7);
    testfiles::WriteFile(Path("data.bin"), input);
    fs::create_directory(Path("out"));
    std::vector<std::string> args{"data.bin", "-o", "out/Photos.exe", "--stub", "stub"};
    args.insert(args.end(), shape.Options.begin(), shape.Options.end());
    Result = Make(args);
    EXPECT_EQ(Result.Exit, 0) << Result.Err;
    // Not a terminal: progress is a line per file written, and nothing else.
    std::string expected;
    std::size_t done = 0;
    for (std::size_t n = 0; n < shape.Pieces.size(); ++n) {
      done += shape.Pieces[n];
      const std::string name = n == 0 ? "Photos.exe" : PieceName("Photos", n);
      expected += "selfbuild-make: " + name + ": " + Grouped(done) + " of " + Grouped(shape.InputSize) + " bytes (";
      const int percent = shape.InputSize == 0 ? 100 : static_cast<int>(done * 100 / shape.InputSize);
      char text[8];
      std::snprintf(text, sizeof text, "%3d%%", percent);
      expected += std::string(text) + ")\n";
    }
    EXPECT_EQ(Result.Err, expected);
    return input;
  }
  RunResult Result;
};

using RoundTrip = ShapeTest;

TEST_P(RoundTrip, WritesTheStubTheHeaderAndPiecesThatJoinToTheInput) {
  const Shape& shape = GetParam();
  const Bytes input = MakeShape();

  std::set<std::string> expectedNames{"Photos.exe"};
  for (std::size_t n = 1; n < shape.Pieces.size(); ++n) expectedNames.insert(PieceName("Photos", n));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Path("out"))) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, expectedNames) << "no more and no other files, no temporaries left";

  const Bytes self = testfiles::ReadFile(Path("out/Photos.exe"));
  ASSERT_EQ(self.size(), StubSize + HeaderSize + shape.Pieces[0]);
  EXPECT_TRUE(testfiles::SameBytes(Slice(self, 0, StubSize), Stub)) << "the stub is copied unchanged";
  const StoredHeader header = HeaderAt(self, StubSize);
  EXPECT_EQ(header.FileName, "data.bin");
  EXPECT_EQ(header.Title, "");
  EXPECT_EQ(header.Info, "");
  EXPECT_EQ(header.TargetDir, "");
  EXPECT_EQ(header.TotalSize, static_cast<std::int32_t>(shape.InputSize));
  EXPECT_EQ(header.AutoBuild, 0);
  EXPECT_EQ(header.DeleteAfterBuild, 0);

  Bytes joined = Slice(self, StubSize + HeaderSize, self.size());
  for (std::size_t n = 1; n < shape.Pieces.size(); ++n) {
    const std::string name = "out/" + PieceName("Photos", n);
    const Bytes piece = testfiles::ReadFile(Path(name));
    EXPECT_EQ(piece.size(), shape.Pieces[n]) << name;
    joined.insert(joined.end(), piece.begin(), piece.end());
    EXPECT_THAT(Result.Out, HasSubstr(name + "  " + std::to_string(shape.Pieces[n]) + " bytes\n"));
  }
  EXPECT_TRUE(testfiles::SameBytes(joined, input));
  EXPECT_THAT(Result.Out, HasSubstr("out/Photos.exe  " + std::to_string(self.size()) + " bytes"));
  EXPECT_THAT(Result.Out, HasSubstr("file name \"data.bin\", total size " + std::to_string(shape.InputSize) +
                                    " bytes, " + std::to_string(shape.Pieces.size()) + " piece"));
}

using ThroughEngine = ShapeTest;

TEST_P(ThroughEngine, TheRebuildEngineRestoresTheInput) {
  const Shape& shape = GetParam();
  const Bytes input = MakeShape();

  RebuildSession session;
  session.SelfPath = Path("out/Photos.exe").string();
  session.HeaderOffset = static_cast<std::int32_t>(StubSize);
  testfiles::RecordingHost host(&session);
  LoadHeader(session, host);
  ASSERT_TRUE(host.Log.empty()) << host.Log.front();

  fs::create_directory(Path("restored"));
  const std::string output = FormOutputPath(Path("restored").string(), session.Header.FileName.View());
  ASSERT_TRUE(JoinPieces(session, host, output));
  for (const auto& entry : host.Log) EXPECT_THAT(entry, Not(HasSubstr("locate:"))) << "every piece was found";
  EXPECT_TRUE(host.Infos.empty());
  EXPECT_EQ(session.UsedPieces.size(), shape.Pieces.size() - 1);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("restored/data.bin")), input));
}

std::string ShapeName(const ::testing::TestParamInfo<Shape>& info) { return info.param.Name; }

INSTANTIATE_TEST_SUITE_P(Shapes, RoundTrip, ::testing::ValuesIn(Shapes), ShapeName);
INSTANTIATE_TEST_SUITE_P(Shapes, ThroughEngine, ::testing::ValuesIn(Shapes), ShapeName);

// ---- Header texts ------------------------------------------------------------

TEST_F(SelfBuildMakeTest, StoresTextsAsGivenBytesWithLinesSeparatedByCrLf) {
  struct Case {
    std::string Title, Info, StoredInfo, FileName, TargetDir;
  };
  const Case cases[] = {
      {"Holiday \xC3\xA9t\xE9", "line one\nline two\r\nline three\n\nend\r",
       "line one\r\nline two\r\nline three\r\n\r\nend\r", "photos.tar", "C:\\Restore\\Photos"},
      // 170 bytes given, 255 stored: at capacity only once LF became CR LF.
      {std::string(50, 'T'), Repeat("x\n", 85), Repeat("x\r\n", 85), std::string(50, 'f'), std::string(80, 'd')},
  };
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(5));
  for (const Case& c : cases) {
    fs::remove(Path("out.exe"));
    const RunResult r = Make({"data.bin", "-o", "out.exe", "--stub", "stub", "--title", c.Title, "--info", c.Info,
                              "--file-name", c.FileName, "--target-dir", c.TargetDir, "--auto-build",
                              "--delete-after-build"});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    const StoredHeader header = HeaderAt(testfiles::ReadFile(Path("out.exe")), StubSize);
    EXPECT_EQ(header.Title, c.Title);
    EXPECT_EQ(header.Info, c.StoredInfo);
    EXPECT_EQ(header.FileName, c.FileName);
    EXPECT_EQ(header.TargetDir, c.TargetDir);
    EXPECT_EQ(header.TotalSize, 5);
    EXPECT_EQ(header.AutoBuild, 1);
    EXPECT_EQ(header.DeleteAfterBuild, 1);
  }
}

// For a Windows stub, texts given in UTF-8 go into the header in
// Windows-1252, which Windows shows them in (an e acute, not the two characters
// of its UTF-8 bytes); a character
// the code page lacks is refused. A Linux stub keeps UTF-8.
TEST_F(SelfBuildMakeTest, AWindowsStubsTextsAreStoredInWindows1252) {
  Bytes windows = Stub;
  windows[0] = std::byte{'M'};
  windows[1] = std::byte{'Z'};
  testfiles::WriteFile(Path("mz-stub"), windows);
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(5));
  const std::vector<std::string> texts = {"--title", "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC", "--info", "na\xC3\xAFve",
                                          "--file-name", "caf\xC3\xA9.zip", "--target-dir", "C:\\\xC3\x9C"};
  auto args = [&](const std::string& stub) {
    std::vector<std::string> all{"data.bin", "-o", "out.exe", "--stub", stub, "--force"};
    all.insert(all.end(), texts.begin(), texts.end());
    return all;
  };
  const RunResult r = Make(args("mz-stub"));
  ASSERT_EQ(r.Exit, 0) << r.Err;
  StoredHeader header = HeaderAt(testfiles::ReadFile(Path("out.exe")), StubSize);
  EXPECT_EQ(header.Title, "R\xE9sum\xE9 \x80");
  EXPECT_EQ(header.Info, "na\xEFve");
  EXPECT_EQ(header.FileName, "caf\xE9.zip");
  EXPECT_EQ(header.TargetDir, "C:\\\xDC");
  // The report shows the texts as they read, not their Windows-1252 bytes.
  EXPECT_THAT(r.Out, HasSubstr("header: file name \"caf\xC3\xA9.zip\""));
  EXPECT_THAT(r.Out, HasSubstr("title \"R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC\", target dir \"C:\\\xC3\x9C\""));

  const RunResult posix = Make(args("stub"));
  ASSERT_EQ(posix.Exit, 0) << posix.Err;
  header = HeaderAt(testfiles::ReadFile(Path("out.exe")), StubSize);
  EXPECT_EQ(header.FileName, "caf\xC3\xA9.zip");

  const auto before = testfiles::SnapshotTree(Dir);
  const RunResult refused =
      Make({"data.bin", "-o", "new.exe", "--stub", "mz-stub", "--file-name", "\xE6\x97\xA5\xE6\x9C\xAC.zip"});
  EXPECT_EQ(refused.Exit, 2) << refused.Err;
  EXPECT_THAT(refused.Err, HasSubstr("holds U+65E5, which Windows-1252 lacks"));
  EXPECT_EQ(testfiles::SnapshotTree(Dir), before);
  // A byte the code page leaves undefined, given as it is (not UTF-8) or as
  // the control of its value: Windows would show a control, not a letter.
  for (const char* title : {"a\x81z", "a\xC2\x81z", "\x9D"}) {
    SCOPED_TRACE(title);
    const RunResult undefined = Make({"data.bin", "-o", "new.exe", "--stub", "mz-stub", "--title", title});
    EXPECT_EQ(undefined.Exit, 2) << undefined.Err;
    EXPECT_THAT(undefined.Err, ::testing::ContainsRegex("holds U\\+00(81|9D), which Windows-1252 lacks"));
    EXPECT_EQ(testfiles::SnapshotTree(Dir), before);
  }
  const RunResult help = Make({"--help"});
  EXPECT_THAT(help.Out, HasSubstr("stored in Windows-1252"));
}

// A name Windows takes for a device is fine for a Linux stub, refused for a
// Windows one (see the rejection table).
TEST_F(SelfBuildMakeTest, DeviceNamesPassWithAPosixStub) {
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(5));
  const RunResult r = Make({"data.bin", "-o", "out.exe", "--stub", "stub", "--file-name", "CON.txt"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(HeaderAt(testfiles::ReadFile(Path("out.exe")), StubSize).FileName, "CON.txt");
}

// ---- Files in place ----------------------------------------------------------

// The files are new files of the user's: the umask decides, not the modes of
// the stub (0750 here) or the input (0600).
TEST_F(SelfBuildMakeTest, FilesTakeTheUmaskTheSelfBuildFileIsExecutable) {
  struct Case {
    mode_t Umask, Program, Data;
  };
  const Case cases[] = {{022, 0755, 0644}, {077, 0700, 0600}, {0, 0777, 0666}, {027, 0750, 0640}};
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(10));
  fs::permissions(Path("data.bin"), fs::perms::owner_read | fs::perms::owner_write);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Umask);
    fs::remove(Path("out.exe"));
    fs::remove(Path("out.001"));
    RunSetup setup;
    setup.Umask = c.Umask;
    const RunResult r = Make({"data.bin", "-o", "out.exe", "--stub", "stub", "--pieces", "2"}, setup);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    struct stat st;
    ASSERT_EQ(::stat(Path("out.exe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Program);
    ASSERT_EQ(::stat(Path("out.001").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.Data);
  }
}

std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// An older set of six piece files under the same name, made by this tool:
// the three the new set does not replace are removed once it is in place;
// the gap at .007 ends the old set, so .008 belongs to no set of this name
// and stays.
TEST_F(SelfBuildMakeTest, ForceReplacesExistingFilesAndRemovesTheRestOfALongerSet) {
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(60, 4));
  ASSERT_EQ(Make({"data.bin", "-o", "out.exe", "--stub", "stub", "--pieces", "7"}).Exit, 0);
  testfiles::WriteFile(Path("out.008"), testfiles::ToBytes("old content"));
  const Bytes input = testfiles::Pattern(30, 3);
  testfiles::WriteFile(Path("data.bin"), input);

  const RunResult r = Make({"data.bin", "-o", "out.exe", "--stub", "stub", "--pieces", "4", "--force"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  Bytes joined = Slice(testfiles::ReadFile(Path("out.exe")), StubSize + HeaderSize, StubSize + HeaderSize + 8);
  for (const char* name : {"out.001", "out.002", "out.003"}) {
    const Bytes piece = testfiles::ReadFile(Path(name));
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_TRUE(testfiles::SameBytes(joined, input));
  EXPECT_EQ(NamesIn(Dir), (std::set<std::string>{"data.bin", "stub", "out.exe", "out.001", "out.002", "out.003",
                                                 "out.008"}));
  EXPECT_THAT(r.Err, HasSubstr("removed 3 piece files of an earlier, longer set: out.004 to out.006\n"));
  EXPECT_THAT(r.Out, Not(HasSubstr("note:")));
}

// Only files shown to be pieces of the earlier set under OUT's name are
// removed with --force: listed in its checksum file, or adding up with the
// earlier self-build file's header. Without --force the refusal lists them;
// anything else under a piece name (another program's volumes) stays, and
// the run says so.
TEST_F(SelfBuildMakeTest, ForceRemovesOnlyFilesProvedToBePiecesOfTheEarlierSet) {
  struct Case {
    const char* Name;
    std::function<void()> Before;     // what lies in the folder
    std::vector<std::string> Listed;  // in the refusal without --force, as further pieces
    std::set<std::string> Left;       // after the run with --force
    std::string Note;
  };
  auto earlierSet = [&](int pieces, bool checksums) {
    testfiles::WriteFile(Path("old.bin"), testfiles::Pattern(100, 9));
    std::vector<std::string> args{"old.bin", "-o", "b.run", "--stub", "stub", "--pieces", std::to_string(pieces)};
    if (checksums) args.push_back("--checksums");
    const RunResult r = Make(args);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    fs::remove(Path("old.bin"));
  };
  auto volumes = [&](int from, int to) {
    for (int n = from; n <= to; ++n)
      testfiles::WriteFile(Path(PieceName("b", static_cast<std::size_t>(n))), testfiles::Pattern(50, n));
  };
  const Case cases[] = {
      {"AnotherProgramsVolumes", [&] { volumes(1, 5); }, {}, {"b.run", "b.001", "b.002", "b.003", "b.004", "b.005"},
       "left b.003 in place: nothing shows that it is a piece of the earlier set"},
      {"ByTheEarlierHeader", [&] { earlierSet(6, false); }, {"b.003", "b.004", "b.005"}, {"b.run", "b.001", "b.002"},
       "removed 3 piece files of an earlier, longer set: b.003 to b.005"},
      {"ByTheEarlierChecksumFile",
       [&] {
         earlierSet(6, true);
         testfiles::WriteFile(Path("b.run"), testfiles::ToBytes("no header here"));
       },
       {"b.003", "b.004", "b.005"}, {"b.run", "b.001", "b.002"},
       "removed 3 piece files of an earlier, longer set: b.003 to b.005"},
      {"VolumesBehindTheEarlierSet",
       [&] {
         earlierSet(4, false);
         volumes(4, 6);
       },
       {"b.003"}, {"b.run", "b.001", "b.002", "b.004", "b.005", "b.006"},
       "left b.004 in place: nothing shows that it is a piece of the earlier set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : fs::directory_iterator(Dir)) fs::remove(entry.path());
    testfiles::WriteFile(Path("stub"), Stub);
    c.Before();
    testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(30, 5));
    const auto before = testfiles::SnapshotTree(Dir);

    const RunResult refused = Make({"data.bin", "-o", "b.run", "--stub", "stub", "--pieces", "3"});
    EXPECT_EQ(refused.Exit, 1) << refused.Err;
    EXPECT_EQ(testfiles::SnapshotTree(Dir), before);
    if (c.Listed.empty()) {
      EXPECT_THAT(refused.Err, Not(HasSubstr("would be removed")));
    } else {
      std::string list = "with --force these further pieces of the earlier set under this name would be removed:";
      for (const auto& name : c.Listed) list += "\n  " + name;
      EXPECT_THAT(refused.Err, HasSubstr(list + "\n"));
    }

    const RunResult forced = Make({"data.bin", "-o", "b.run", "--stub", "stub", "--pieces", "3", "--force"});
    ASSERT_EQ(forced.Exit, 0) << forced.Err;
    std::set<std::string> left = NamesIn(Dir);
    left.erase("stub");
    left.erase("data.bin");
    EXPECT_EQ(left, c.Left);
    EXPECT_THAT(forced.Err, HasSubstr(c.Note));
    // Whatever was left keeps its bytes.
    const auto after = testfiles::SnapshotTree(Dir);
    for (const auto& name : c.Left) {
      if (name != "b.run" && name != "b.001" && name != "b.002") {
        EXPECT_EQ(after.at(name), before.at(name)) << name;
      }
    }
  }
}

// What the removal of an older set must never take: the input, the stub, or
// the new self-build file when its name is one of the old set's piece names.
TEST_F(SelfBuildMakeTest, RemovingALongerSetSparesTheInputTheStubAndTheNewFile) {
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Old;   // written before the run
    std::set<std::string> Left;     // in the folder after it
    std::string Message;
  };
  const Case cases[] = {
      {"InputInTheOldSet",
       {"set.003", "-o", "set.exe", "--stub", "stub", "--pieces", "2", "--force"},
       {"set.001", "set.002", "set.003", "set.004"},
       {"stub", "set.exe", "set.001", "set.003", "set.004"},
       "removed 1 piece file of an earlier, longer set: set.002\nselfbuild-make: left set.003 in place: it is "
       "the input"},
      {"StubInTheOldSet",
       {"data.bin", "-o", "set.exe", "--stub", "set.002", "--pieces", "2", "--force"},
       {"set.001", "set.003"},
       {"data.bin", "set.exe", "set.001", "set.002", "set.003"},
       "left set.002 in place: it is the stub"},
      {"OutIsAnOldPieceName",
       {"data.bin", "-o", "set.003", "--stub", "stub", "--pieces", "2", "--force"},
       {"set.001", "set.002", "set.003", "set.004"},
       {"stub", "data.bin", "set.001", "set.003"},
       "removed 2 piece files of an earlier, longer set: set.002 to set.004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : fs::directory_iterator(Dir)) fs::remove(entry.path());
    testfiles::WriteFile(Path("stub"), Stub);
    testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(10));
    // The old set's checksum file shows its pieces to be the set's.
    std::string sums;
    for (const char* name : {"set.001", "set.002", "set.003", "set.004"})
      sums += std::string(64, 'a') + "  " + name + "\n";
    testfiles::WriteFile(Path("set.sha256"), testfiles::ToBytes(sums));
    for (const auto& name : c.Old) testfiles::WriteFile(Path(name), testfiles::Pattern(10, 2));
    if (c.Args[0] == "set.003") fs::remove(Path("data.bin"));
    if (c.Args[4] == "set.002") {
      testfiles::WriteFile(Path("set.002"), Stub);
      fs::remove(Path("stub"));
    }
    const RunResult r = Make(c.Args);
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_EQ(NamesIn(Dir), c.Left);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
  }
}

TEST_F(SelfBuildMakeTest, WithoutForceALaterPieceIsOnlyNoted) {
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(30, 3));
  testfiles::WriteFile(Path("out.003"), testfiles::ToBytes("old content"));
  const RunResult r = Make({"data.bin", "-o", "out.exe", "--stub", "stub", "--pieces", "3"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_THAT(r.Out, HasSubstr("note: out.003 exists but is no part of this set"));
  EXPECT_EQ(testfiles::ReadFile(Path("out.003")), testfiles::ToBytes("old content"));
}

TEST_F(SelfBuildMakeTest, WithoutForceEveryExistingOutputIsListed) {
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(30));
  for (int n = 1; n <= 25; ++n) testfiles::WriteFile(Path(PieceName("out", static_cast<std::size_t>(n))), {});
  const auto before = testfiles::SnapshotTree(Dir);
  const RunResult r = Make({"data.bin", "-o", "out.exe", "--stub", "stub", "--piece-size", "1"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_THAT(r.Err, HasSubstr("these files already exist (give --force to replace them):\n  out.001\n"));
  EXPECT_THAT(r.Err, HasSubstr("\n  out.020\n  and 5 more"));
  EXPECT_EQ(testfiles::SnapshotTree(Dir), before);
}

TEST_F(SelfBuildMakeTest, TheDefaultStubLiesBesideTheTool) {
  // A copy of the tool in a folder of its own, so that the folder's content is known.
  fs::create_directory(Path("bin"));
  fs::copy_file(SELFBUILD_MAKE_PATH, Path("bin/selfbuild-make"));
  RunSetup tool;
  tool.Tool = Path("bin/selfbuild-make").string();
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(10));

  RunResult r = RunTool({"data.bin", "-o", "out.exe"}, Dir, tool);
  EXPECT_EQ(r.Exit, 1);
  const std::string bin = fs::canonical(Path("bin")).string();
  EXPECT_THAT(r.Err, HasSubstr("no stub found (looked for " + bin + "/selfbuild-stub, " + bin +
                               "/../lib/selfbuild/selfbuild-stub): name the stub with --stub STUB"));
  EXPECT_FALSE(fs::exists(Path("out.exe")));

  const Bytes otherStub = testfiles::FakeStub(StubSize + 100);
  testfiles::WriteFile(Path("bin/selfbuild-stub"), otherStub);
  r = RunTool({"data.bin", "-o", "out.exe"}, Dir, tool);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(testfiles::SameBytes(Slice(testfiles::ReadFile(Path("out.exe")), 0, otherStub.size()), otherStub));
}

TEST_F(SelfBuildMakeTest, TheBuiltStubIsTheDefaultAndItsFilesRebuild) {
  const std::string builtStub = SELFBUILD_STUB_PATH;
  if (builtStub.empty()) GTEST_SKIP() << "this build makes no stub";
  const Bytes input = testfiles::Pattern(1000, 5);
  testfiles::WriteFile(Path("data.bin"), input);
  const RunResult r = Make({"data.bin", "-o", "out.exe", "--pieces", "3"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const Bytes stub = testfiles::ReadFile(builtStub);
  EXPECT_TRUE(testfiles::SameBytes(Slice(testfiles::ReadFile(Path("out.exe")), 0, stub.size()), stub));

  RebuildSession session;
  session.SelfPath = Path("out.exe").string();
  session.HeaderOffset = static_cast<std::int32_t>(stub.size());
  testfiles::RecordingHost host(&session);
  LoadHeader(session, host);
  ASSERT_TRUE(JoinPieces(session, host, Path("restored.bin").string()));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("restored.bin")), input));
}

TEST_F(SelfBuildMakeTest, HelpExplainsEveryOptionAndTheLimits) {
  const RunResult r = Make({"--help"});
  EXPECT_EQ(r.Exit, 0);
  for (const char* text : {"-o OUT", "--stub", "--piece-size", "--pieces", "--first-piece", "--title", "--info",
                           "--file-name", "--target-dir", "--auto-build", "--delete-after-build", "--force",
                           "2147483647", "CR LF", ".001", "title 50, info 255", "file name 50, target dir 80"})
    EXPECT_THAT(r.Out, HasSubstr(text));
}

TEST_F(SelfBuildMakeTest, VersionIsShownAndNothingElseIsDone) {
  const RunResult r = Make({"--version"});
  EXPECT_EQ(r.Exit, 0);
  EXPECT_THAT(r.Out, ::testing::MatchesRegex("selfbuild-make [0-9]+\\.[0-9]+\n"));
  EXPECT_EQ(r.Err, "");
}

TEST_F(SelfBuildMakeTest, TheOutputsFolderIsCreatedWithItsParents) {
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(10));
  const RunResult r = Make({"data.bin", "-o", "new/deeper/Set.run", "--stub", "stub", "--pieces", "2", "--checksums"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  for (const char* name : {"new/deeper/Set.run", "new/deeper/Set.001", "new/deeper/Set.sha256"})
    EXPECT_TRUE(fs::is_regular_file(Path(name))) << name;
}

// What each of -q and --progress leaves on the two outputs, when standard
// error is not a terminal (a redrawn line is asked for with always).
struct Chatter {
  const char* Name;
  std::vector<std::string> Options;
  bool Listed;                 // the files written, on standard output
  std::string ErrHas;          // empty: nothing on standard error
};
void PrintTo(const Chatter& c, std::ostream* os) { *os << c.Name; }

const Chatter Chatters[] = {
    {"Default", {}, true, "selfbuild-make: Set.003: 40,000 of 40,000 bytes (100%)\n"},
    {"Quiet", {"-q"}, false, ""},
    {"QuietLong", {"--quiet", "--progress", "always"}, false, ""},
    {"ProgressNever", {"--progress", "never"}, true, ""},
    {"ProgressAlways", {"--progress=always"}, true, "\r100%  39.1 KiB of 39.1 KiB"},
};

class ChatterTest : public SelfBuildMakeTest, public ::testing::WithParamInterface<Chatter> {};

TEST_P(ChatterTest, QuietAndProgressSayWhatTheyPromise) {
  const Chatter& c = GetParam();
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(40000));
  std::vector<std::string> args{"data.bin", "-o", "Set.run", "--stub", "stub", "--pieces", "4"};
  args.insert(args.end(), c.Options.begin(), c.Options.end());
  const RunResult r = Make(args);
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(fs::is_regular_file(Path("Set.003")));
  if (c.Listed) EXPECT_THAT(r.Out, HasSubstr("Set.003  10000 bytes\n"));
  else EXPECT_EQ(r.Out, "");
  if (c.ErrHas.empty()) EXPECT_EQ(r.Err, "");
  else EXPECT_THAT(r.Err, HasSubstr(c.ErrHas));
}

INSTANTIATE_TEST_SUITE_P(Table, ChatterTest, ::testing::ValuesIn(Chatters),
                         [](const ::testing::TestParamInfo<Chatter>& p) { return std::string(p.param.Name); });

// ---- Refusals ------------------------------------------------------------------

TEST_F(SelfBuildMakeTest, RefusesAnInputOverTheFormatLimitWithoutReadingIt) {
  {
    std::FILE* big = std::fopen(Path("big.bin").c_str(), "w");
    ASSERT_NE(big, nullptr);
    std::fclose(big);
  }
  fs::resize_file(Path("big.bin"), 2147483648u);  // sparse: no disk space is used
  const RunResult r = Make({"big.bin", "-o", "big.exe", "--stub", "stub", "--pieces", "3"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_THAT(r.Err, HasSubstr("the input big.bin is 2147483648 bytes; "
                               "a self-build file can rebuild at most 2147483647 bytes"));
  EXPECT_FALSE(fs::exists(Path("big.exe")));
  EXPECT_FALSE(fs::exists(Path("big.001")));
}

// A count no one means is refused before the input's piece names are
// checked one by one, which for two billion names would take minutes.
TEST_F(SelfBuildMakeTest, RefusesHugePieceCountsAtOnce) {
  {
    std::FILE* big = std::fopen(Path("big.bin").c_str(), "w");
    ASSERT_NE(big, nullptr);
    std::fclose(big);
  }
  fs::resize_file(Path("big.bin"), 2147483647u);  // sparse
  struct Case {
    std::vector<std::string> Cut;
    int Exit;
    std::string Message;
  };
  const Case cases[] = {
      {{"--pieces", "2147483647"}, 2, "--pieces 2147483647 is too many"},
      {{"--piece-size", "1"}, 1, "this would write 2147483646 piece files; at most 100000 are written"},
      {{"--first-piece", "0", "--piece-size", "21474"}, 1, "this would write 100004 piece files"},
  };
  fs::create_directory(Path("out"));
  for (const Case& c : cases) {
    std::vector<std::string> args{"big.bin", "-o", "out/big.exe", "--stub", "stub"};
    args.insert(args.end(), c.Cut.begin(), c.Cut.end());
    const RunResult r = Make(args);
    EXPECT_EQ(r.Exit, c.Exit);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    EXPECT_TRUE(fs::is_empty(Path("out")));
  }
}

// ---- Checksums -----------------------------------------------------------------

const std::string Sha256sum = "/usr/bin/sha256sum";

// sha256sum -c run in the folder of the checksum file.
RunResult CheckSums(const fs::path& folder, const std::string& sumsName, bool ignoreMissing) {
  RunSetup setup;
  setup.Tool = Sha256sum;
  std::vector<std::string> args{"-c"};
  if (ignoreMissing) args.push_back("--ignore-missing");
  args.push_back(sumsName);
  return RunTool(args, folder, setup);
}

// Odd names are written the way sha256sum escapes them, so that they check.
TEST_F(SelfBuildMakeTest, ChecksumsOfASetAreAcceptedBySha256sum) {
  if (!fs::exists(Sha256sum)) GTEST_SKIP() << "no sha256sum";
  struct Case {
    std::string Out;        // in folder out/
    std::string FileName;   // the rebuilt file's name
    std::string SumsName;   // the checksum file expected
    std::size_t Lines;
  };
  const Case cases[] = {
      {"Photos.exe", "photos.zip", "Photos.sha256", 5},
      {"with space.run", "two  spaces.bin", "with space.sha256", 5},
      {"back\\slash.run", "data.bin", "back\\slash.sha256", 5},
      {"new\nline", "data.bin", "new\nline.sha256", 5},
  };
  const Bytes input = testfiles::Pattern(2500, 9);
  testfiles::WriteFile(Path("data.bin"), input);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Out);
    fs::remove_all(Path("out"));
    fs::create_directory(Path("out"));
    const RunResult r = Make({"data.bin", "-o", "out/" + c.Out, "--stub", "stub", "--pieces", "4", "--file-name",
                              c.FileName, "--checksums"});
    ASSERT_EQ(r.Exit, 0) << r.Err;
    EXPECT_THAT(r.Out, HasSubstr("out/" + c.SumsName + "  the SHA-256 of these files and of \"" + c.FileName + "\""));
    const Bytes sums = testfiles::ReadFile(Path("out") / c.SumsName);
    // One line a file: a line break in a name is escaped, not written.
    EXPECT_EQ(static_cast<std::size_t>(std::count(sums.begin(), sums.end(), std::byte{'\n'})), c.Lines);

    // The set alone: the rebuilt file's line is passed over.
    RunResult check = CheckSums(Path("out"), c.SumsName, true);
    EXPECT_EQ(check.Exit, 0) << check.Out << check.Err;
    // With the rebuilt file beside it, every line is checked.
    testfiles::WriteFile(Path("out") / c.FileName, input);
    check = CheckSums(Path("out"), c.SumsName, false);
    EXPECT_EQ(check.Exit, 0) << check.Out << check.Err;
    EXPECT_EQ(std::count(check.Out.begin(), check.Out.end(), '\n'), 5) << check.Out;

    // A changed byte in a piece file or in the rebuilt file is caught.
    Bytes changed = input;
    changed[1234] ^= std::byte{1};
    testfiles::WriteFile(Path("out") / c.FileName, changed);
    check = CheckSums(Path("out"), c.SumsName, false);
    EXPECT_EQ(check.Exit, 1) << check.Out;
    EXPECT_THAT(check.Out, HasSubstr(c.FileName + ": FAILED"));
  }
}

// Without either option a set has its checksum file, and the closing report
// tells the sender to send it along.
TEST_F(SelfBuildMakeTest, WritesTheChecksumFileByDefault) {
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(5000));
  const RunResult r = RunTool({"data.bin", "-o", "Set.run", "--stub", "stub", "--pieces", "2"}, Dir, {});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_TRUE(fs::exists(Path("Set.sha256")));
  EXPECT_THAT(r.Out, HasSubstr("send it with the pieces"));
}

// The lines themselves: the self-build file, the pieces in order, then the
// rebuilt file, each hash that of the bytes named.
TEST_F(SelfBuildMakeTest, ChecksumLinesNameEachFileAndTheWhole) {
  if (!fs::exists(Sha256sum)) GTEST_SKIP() << "no sha256sum";
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(3 * 1024 * 1024 + 7, 2));  // crosses copy buffers
  const RunResult r = Make({"data.bin", "-o", "Set.run", "--stub", "stub", "--piece-size", "1100k", "--checksums"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  RunSetup setup;
  setup.Tool = Sha256sum;
  const RunResult expected = RunTool({"Set.run", "Set.001", "Set.002", "data.bin"}, Dir, setup);
  ASSERT_EQ(expected.Exit, 0);
  const Bytes sums = testfiles::ReadFile(Path("Set.sha256"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sums.data()), sums.size()), expected.Out);
}

// A name of Windows-1252 bytes is rebuilt under its UTF-8 spelling; the
// checksum file, which sha256sum reads as UTF-8, names it that way too.
TEST_F(SelfBuildMakeTest, TheChecksumFileNamesTheRebuiltFileAsTheRebuildWill) {
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(100));
  const RunResult r = Make({"data.bin", "-o", "Set.run", "--stub", "stub", "--file-name", "Caf\xE9.txt", "--checksums"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  const Bytes sums = testfiles::ReadFile(Path("Set.sha256"));
  const std::string text(reinterpret_cast<const char*>(sums.data()), sums.size());
  EXPECT_TRUE(text.ends_with("  Caf\xC3\xA9.txt\n")) << text;
  EXPECT_EQ(HeaderAt(testfiles::ReadFile(Path("Set.run")), StubSize).FileName, "Caf\xE9.txt") << "stored as given";
}

TEST_F(SelfBuildMakeTest, AnEarlierChecksumFileIsReplacedOrRemovedOnlyWithForce) {
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(100));
  testfiles::WriteFile(Path("Set.sha256"), testfiles::ToBytes("0000  Set.run\n"));
  const auto before = testfiles::SnapshotTree(Dir);

  for (bool checksums : {false, true}) {
    std::vector<std::string> args{"data.bin", "-o", "Set.run", "--stub", "stub", "--pieces", "2"};
    if (checksums) args.push_back("--checksums");
    const RunResult r = Make(args);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_THAT(r.Err, HasSubstr("this file already exists (give --force to replace them):\n  Set.sha256"));
    EXPECT_EQ(testfiles::SnapshotTree(Dir), before);
  }

  RunResult r = Make({"data.bin", "-o", "Set.run", "--stub", "stub", "--pieces", "2", "--force", "--checksums"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(testfiles::ReadFile(Path("Set.sha256")), testfiles::ToBytes("0000  Set.run\n"));

  // A set without checksums leaves no checksum file of another set beside it.
  r = Make({"data.bin", "-o", "Set.run", "--stub", "stub", "--pieces", "3", "--force", "--no-checksums"});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_FALSE(fs::exists(Path("Set.sha256")));
  EXPECT_THAT(r.Err, HasSubstr("removed Set.sha256 of an earlier set: this set has no checksum file"));
}

// ---- Signals -------------------------------------------------------------------

// A stage of a run, named by the system call the tool makes there: the
// preloaded PauseAt library holds the tool in that call until the test has
// sent its signal.
struct Stage {
  const char* Name;
  const char* Call;
  const char* PathText;  // for calls on paths: only those holding this
  int Nth;
  bool Placed;  // the files were being moved into place: the set is complete
};

const Stage Stages[] = {
    {"CheckingTheStub", "read", "", 1, false},
    {"CheckingPieceNames", "lstat", "Photos.050", 1, false},
    {"WritingTheSelfBuildFile", "write", "", 1, false},
    {"FlushingAPieceFile", "fsync", "", 3, false},
    {"PlacingTheFiles", "rename", "Photos.002", 1, true},
};

// Whether the child has not ended yet; it is not reaped.
bool StillRunning(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

class SignalTest : public SelfBuildMakeTest, public ::testing::WithParamInterface<std::tuple<Stage, int>> {};

// An earlier set is in the folder and --force is given: a run that a signal
// ends leaves it exactly as it was, with no temporary file, and the tool
// ends by the signal (status 128 + the signal in a shell).
TEST_P(SignalTest, EndsTheRunCleanlyByTheSignal) {
  const auto& [stage, sig] = GetParam();
  const Bytes input = testfiles::Pattern(100 * 1024, 4);
  testfiles::WriteFile(Path("data.bin"), input);
  fs::create_directory(Path("out"));
  for (const char* name : {"Photos.exe", "Photos.001", "Photos.002", "Photos.sha256"})
    testfiles::WriteFile(Path("out") / name, testfiles::ToBytes("old"));
  const auto before = testfiles::SnapshotTree(Path("out"));

  const fs::path mark = Path("paused");
  RunSetup setup;
  setup.Env = {{"LD_PRELOAD", SELFBUILD_PAUSE_AT_PATH},
               {"SELFBUILD_PAUSE_CALL", stage.Call},
               {"SELFBUILD_PAUSE_PATH", stage.PathText},
               {"SELFBUILD_PAUSE_NTH", std::to_string(stage.Nth)},
               {"SELFBUILD_PAUSE_MARK", mark.string()}};
  bool paused = false;
  setup.WhileRunning = [&](pid_t pid) {
    for (int i = 0; i < 6000 && !paused && StillRunning(pid); ++i) {
      paused = fs::exists(mark);
      if (!paused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (paused) ::kill(pid, sig);
  };
  const RunResult r =
      Make({"data.bin", "-o", "out/Photos.exe", "--stub", "stub", "--piece-size", "1k", "--force", "--checksums"},
           setup);
  ASSERT_TRUE(paused) << "the tool never reached the stage; " << r.Err;
  EXPECT_EQ(r.Exit, 128 + sig) << r.Err;

  if (!stage.Placed) {
    EXPECT_THAT(r.Err, HasSubstr("interrupted"));
    EXPECT_EQ(testfiles::SnapshotTree(Path("out")), before);
    return;
  }
  // Moving into place is not cut short: the set is whole, then the tool ends.
  std::set<std::string> expected{"Photos.exe", "Photos.sha256"};
  for (std::size_t n = 1; n <= 99; ++n) expected.insert(PieceName("Photos", n));
  EXPECT_EQ(NamesIn(Path("out")), expected);
  EXPECT_EQ(fs::file_size(Path("out/Photos.exe")), StubSize + HeaderSize + 1024);
}

std::string SignalTestName(const ::testing::TestParamInfo<std::tuple<Stage, int>>& info) {
  return std::string(std::get<0>(info.param).Name) + (std::get<1>(info.param) == SIGINT ? "_Sigint" : "_Sigterm");
}

INSTANTIATE_TEST_SUITE_P(Stages, SignalTest, ::testing::Combine(::testing::ValuesIn(Stages),
                                                               ::testing::Values(SIGINT, SIGTERM)),
                         SignalTestName);

// The disk fills up in the middle of a piece file: the files written so far
// and the half-written one are all removed.
TEST_F(SelfBuildMakeTest, AFullDiskLeavesNothingBehind) {
  if (!MountTmpfs(Path("small"), 0, "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(3 * 1024 * 1024));
  const RunResult r = Make({"data.bin", "-o", "small/out.exe", "--stub", "stub", "--piece-size", "300k"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_THAT(r.Err, HasSubstr("No space left on device"));
  EXPECT_TRUE(fs::is_empty(Path("small")));
}

TEST_F(SelfBuildMakeTest, AFolderThatCannotBeWrittenLeavesNothingBehind) {
  if (!MountTmpfs(Path("locked"), MS_RDONLY, "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(10));
  const RunResult r = Make({"data.bin", "-o", "locked/out.exe", "--stub", "stub"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_THAT(r.Err, HasSubstr("cannot create files in the folder locked: Read-only file system"));
  EXPECT_TRUE(fs::is_empty(Path("locked")));
}

// Where the system refuses a name or a folder, the message names the path
// and gives the system's reason, and nothing is written.
TEST_F(SelfBuildMakeTest, TheSystemsReasonReachesTheMessage) {
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(10));
  const std::string longOut = std::string(300, 'o') + ".exe";
  const std::string longPieces = std::string(253, 'p') + ".x";
  struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::string Message;
  };
  const Case cases[] = {
      {"OutNameTooLong", {"data.bin", "-o", longOut, "--stub", "stub"}, "cannot write " + longOut + ": File name too long"},
      {"PieceNameTooLong", {"data.bin", "-o", longPieces, "--stub", "stub", "--pieces", "2"},
       "cannot write " + std::string(253, 'p') + ".001: File name too long"},
      {"StubBelowAFile", {"data.bin", "-o", "new.exe", "--stub", "data.bin/stub"},
       "cannot open the stub data.bin/stub: Not a directory"},
      {"InputBelowAFile", {"data.bin/in", "-o", "new.exe", "--stub", "stub"},
       "cannot open the input data.bin/in: Not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto before = testfiles::SnapshotTree(Dir);
    const RunResult r = Make(c.Args);
    EXPECT_EQ(r.Exit, 1);
    EXPECT_THAT(r.Err, HasSubstr(c.Message));
    EXPECT_EQ(testfiles::SnapshotTree(Dir), before) << "no file was created, changed or removed";
  }
}

TEST_F(SelfBuildMakeTest, AnOutputFolderThatCannotBeMadeSaysWhy) {
  if (!MountTmpfs(Path("locked"), MS_RDONLY, "size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(10));
  const RunResult r = Make({"data.bin", "-o", "locked/sub/out.exe", "--stub", "stub"});
  EXPECT_EQ(r.Exit, 1);
  EXPECT_THAT(r.Err, HasSubstr("cannot create the folder locked/sub/ for locked/sub/out.exe: Read-only file system"));
  EXPECT_TRUE(fs::is_empty(Path("locked")));
}

struct Refusal {
  const char* Name;
  std::vector<std::string> Args;
  int Exit;
  std::string Message;
};

std::vector<std::string> Args(std::vector<std::string> extra) {
  std::vector<std::string> args{"data.bin", "-o", "new.exe", "--stub", "stub"};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

const std::string LongName(51, 'n');

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.Name; }

const Refusal RefusalTable[] = {
    // Texts longer than their fields.
    {"LongTitle", Args({"--title", std::string(51, 't')}), 2, "--title is 51 bytes; the title field holds at most 50"},
    {"LongInfo", Args({"--info", std::string(256, 'i')}), 2, "--info is 256 bytes; the info field holds at most 255"},
    {"InfoLongOnlyWithCrLf", Args({"--info", Repeat("ab\n", 70)}), 2,
     "--info is 280 bytes with its line breaks stored as CR LF; the info field holds at most 255"},
    {"LongFileName", Args({"--file-name", std::string(51, 'f')}), 2,
     "--file-name is 51 bytes; the file name field holds at most 50"},
    {"LongTargetDir", Args({"--target-dir", std::string(81, 'd')}), 2,
     "--target-dir is 81 bytes; the target dir field holds at most 80"},
    {"LongInputName", {LongName, "-o", "new.exe", "--stub", "stub"}, 2,
     "the input's name \"" + LongName + "\" is 51 bytes, too long to rebuild under: give a shorter one"},
    // File names that would lead out of the Build To folder.
    {"ParentFileName", Args({"--file-name", "../x"}), 2, "--file-name \"../x\" is not a plain file name: it must name"},
    {"FileNameWithFolder", Args({"--file-name", "a/b"}), 2, "--file-name \"a/b\" is not a plain file name"},
    {"DotDotFileName", Args({"--file-name", ".."}), 2, "--file-name \"..\" is not a plain file name"},
    {"EmptyFileName", Args({"--file-name", ""}), 2, "--file-name \"\" is not a plain file name"},
    // Byte 0x81 is no character of Windows-1252: the Linux stub would read it as the control U+0081.
    {"ControlOnceDecoded", Args({"--file-name", "a\x81"}), 2,
     "is not a plain file name: it must name a file in the Build To folder and nowhere else (the file name contains "
     "a control character"},
    {"DeviceNameForWindowsStub", {"data.bin", "-o", "new.exe", "--stub", "mz-stub", "--file-name", "CON.txt"}, 2,
     "--file-name \"CON.txt\" is not a plain file name for Windows (the stub is a Windows program)"},
    {"ColonForWindowsStub", {"data.bin", "-o", "new.exe", "--stub", "mz-stub", "--file-name", "c:x"}, 2,
     "is not a plain file name for Windows"},
    // Outputs that exist or would destroy an input.
    {"OutExists", {"data.bin", "-o", "taken.exe", "--stub", "stub"}, 1,
     "this file already exists (give --force to replace them):\n  taken.exe"},
    {"PieceExists", {"data.bin", "-o", "busy.exe", "--stub", "stub", "--pieces", "3"}, 1,
     "this file already exists (give --force to replace them):\n  busy.002"},
    {"OutIsInput", {"data.bin", "-o", "data.bin", "--stub", "stub", "--force"}, 1,
     "the output data.bin is the input data.bin; it would be destroyed"},
    {"PieceIsInput", {"part.001", "-o", "part.exe", "--stub", "stub", "--pieces", "2", "--force"}, 1,
     "the piece file part.001 is the input part.001; it would be destroyed"},
    {"OutIsStub", {"data.bin", "-o", "stub", "--stub", "stub", "--force"}, 1,
     "the output stub is the stub stub; it would be destroyed"},
    {"OutIsItsOwnPiece", {"data.bin", "-o", "self.001", "--stub", "stub", "--pieces", "2"}, 1,
     "the output self.001 has the name of its own piece file 1"},
    {"OutIsAFolder", {"data.bin", "-o", "folder", "--stub", "stub", "--force"}, 1, "the output folder is a folder"},
    {"RebuiltNameIsOut", {"data.bin", "-o", "new.exe", "--stub", "stub", "--file-name", "new.exe", "--checksums"}, 1,
     "the rebuilt file's name new.exe is also the name of new.exe, so the checksum file could not tell them apart"},
    {"RebuiltNameIsAPiece", Args({"--pieces", "2", "--file-name", "new.001", "--checksums"}), 1,
     "the rebuilt file's name new.001 is also the name of new.001"},
    {"RebuiltNameIsTheChecksumFile", Args({"--file-name", "new.sha256", "--checksums"}), 1,
     "the rebuilt file's name new.sha256 is the name of the checksum file new.sha256"},
    {"OutIsTheChecksumFile", {"data.bin", "-o", "new.sha256", "--stub", "stub"}, 1,
     "the output new.sha256 has the name of its own checksum file"},
    {"ChecksumFileExists", {"data.bin", "-o", "old.exe", "--stub", "stub", "--checksums"}, 1,
     "this file already exists (give --force to replace them):\n  old.sha256"},
    {"OutEndsInSlash", {"data.bin", "-o", "folder/", "--stub", "stub"}, 1, "the output folder/ names a folder"},
    // A folder for the output is made only for a run that goes on to write.
    {"OutFolderMissingAndTitleTooLong",
     {"data.bin", "-o", "nowhere/deeper/new.exe", "--stub", "stub", "--title", std::string(51, 't')}, 2,
     "--title is 51 bytes"},
    {"OutFolderMissingAndNoStub", {"data.bin", "-o", "nowhere/taken.exe", "--stub", "no-stub"}, 1,
     "cannot open the stub no-stub"},
    {"OutFolderUnderAFile", {"data.bin", "-o", "data.bin/sub/new.exe", "--stub", "stub"}, 1,
     "cannot create the folder data.bin/sub/ for data.bin/sub/new.exe: data.bin is not a folder"},
    // Stubs that are not sealed for their length.
    {"UnsealedStub", {"data.bin", "-o", "new.exe", "--stub", "plain-stub"}, 1,
     "plain-stub is not a sealed stub: it holds no length seal"},
    {"StubLongerThanSealed", {"data.bin", "-o", "new.exe", "--stub", "long-stub"}, 1,
     "long-stub is not a sealed stub: it is sealed for 4096 bytes but is 4106 bytes"},
    {"StubSealedTwice", {"data.bin", "-o", "new.exe", "--stub", "twice-stub"}, 1,
     "twice-stub is not a sealed stub: it holds the seal marker 2 times, not once"},
    {"StubSealCutOff", {"data.bin", "-o", "new.exe", "--stub", "cut-stub"}, 1,
     "cut-stub is not a sealed stub: its seal is cut off at the end of the file"},
    {"MissingStub", {"data.bin", "-o", "new.exe", "--stub", "no-stub"}, 1,
     "cannot open the stub no-stub: No such file or directory"},
    {"StubIsAFolder", {"data.bin", "-o", "new.exe", "--stub", "folder"}, 1, "the stub folder is not a regular file"},
    // Opening a FIFO for reading waits for a writer: these must not hang.
    {"StubIsAFifo", {"data.bin", "-o", "new.exe", "--stub", "fifo"}, 1, "the stub fifo is not a regular file"},
    {"StubIsADevice", {"data.bin", "-o", "new.exe", "--stub", "/dev/zero"}, 1,
     "the stub /dev/zero is not a regular file"},
    // Inputs that cannot be read.
    {"MissingInput", {"missing.bin", "-o", "new.exe", "--stub", "stub"}, 1,
     "cannot open the input missing.bin: No such file or directory"},
    {"InputIsAFolder", {"folder", "-o", "new.exe", "--stub", "stub"}, 1, "the input folder is not a regular file"},
    {"InputIsAFifo", {"fifo", "-o", "new.exe", "--stub", "stub"}, 1, "the input fifo is not a regular file"},
    // Sizes and counts.
    {"PieceSizeZero", Args({"--piece-size", "0"}), 2, "--piece-size must be at least 1 byte"},
    {"PieceSizeNegative", Args({"--piece-size", "-5"}), 2, "--piece-size \"-5\" is not a size"},
    {"PieceSizeJunk", Args({"--piece-size", "12x"}), 2, "--piece-size \"12x\" is not a size"},
    {"PieceSizeFraction", Args({"--piece-size", "1.5M"}), 2, "--piece-size \"1.5M\" is not a size"},
    {"PieceSizeEmpty", Args({"--piece-size", ""}), 2, "--piece-size \"\" is not a size"},
    {"PieceSizeSuffixOnly", Args({"--piece-size", "k"}), 2, "--piece-size \"k\" is not a size"},
    {"PieceSizeTooLarge", Args({"--piece-size", "2G"}), 2, "--piece-size 2G is more than 2147483647 bytes"},
    {"PieceSizeTooLargeDecimal", Args({"--piece-size", "3GB"}), 2, "--piece-size 3GB is more than 2147483647 bytes"},
    {"PieceSizeUnknownUnit", Args({"--piece-size", "9TB"}), 2, "--piece-size \"9TB\" is not a size"},
    {"PieceSizeSpaceBeforeUnit", Args({"--piece-size", "9 MB"}), 2, "--piece-size \"9 MB\" is not a size"},
    {"ProgressUnknown", Args({"--progress", "sometimes"}), 2, "--progress takes auto, always or never, not sometimes"},
    {"PieceSizeHuge", Args({"--piece-size", "99999999999999999999999"}), 2, "is more than 2147483647 bytes"},
    {"PiecesZero", Args({"--pieces", "0"}), 2, "--pieces must be at least 1"},
    {"PiecesOverTheLimit", Args({"--pieces", "100002"}), 2,
     "--pieces 100002 is too many: at most 100001 pieces (the first piece and 100000 piece files)"},
    {"PiecesBeyondTheFormat", Args({"--pieces", "99999999999999999999"}), 2, "is too many: at most 100001 pieces"},
    {"PieceFilesOverTheLimit", {"many.bin", "-o", "new.exe", "--stub", "stub", "--piece-size", "1"}, 1,
     "this would write 100001 piece files; at most 100000 are written: choose a larger --piece-size"},
    {"PiecesWithSuffix", Args({"--pieces", "2k"}), 2, "--pieces \"2k\" is not a whole number of pieces"},
    {"FirstPieceNegative", Args({"--first-piece", "-1"}), 2, "--first-piece \"-1\" is not a size"},
    {"PieceSizeAndPieces", Args({"--piece-size", "1", "--pieces", "2"}), 2,
     "--piece-size and --pieces cannot be used together"},
    {"MorePiecesThanBytes", Args({"--pieces", "11"}), 1, "the input has 10 bytes: too few for 11 pieces"},
    {"RestWithoutPieceFile", Args({"--first-piece", "4", "--pieces", "1"}), 1,
     "--pieces 1 with --first-piece 4 leaves 6 bytes with no piece file to hold them"},
    {"RestTooSmallForPieceFiles", Args({"--first-piece", "8", "--pieces", "4"}), 1,
     "2 bytes are left: too few for 3 piece files"},
    // The command line itself.
    {"UnknownOption", Args({"--bogus"}), 2, "unknown option --bogus"},
    {"MissingValue", Args({"--title"}), 2, "--title needs a value"},
    {"FlagWithValue", Args({"--force=yes"}), 2, "--force takes no value"},
    {"OutTwice", Args({"-o", "other.exe"}), 2, "-o is given twice"},
    {"TitleTwice", Args({"--title", "a", "--title", "b"}), 2, "--title is given twice"},
    {"NoOut", {"data.bin", "--stub", "stub"}, 2, "no output given: name the self-build file with -o OUT"},
    {"NoInput", {"-o", "new.exe", "--stub", "stub"}, 2, "no INPUT given"},
    {"TwoInputs", Args({"part.001"}), 2, "more than one INPUT given: part.001"},
};

class RefusalTest : public SelfBuildMakeTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  void SetUp() override {
    SelfBuildMakeTest::SetUp();
    testfiles::WriteFile(Path("data.bin"), testfiles::Pattern(10));
    testfiles::WriteFile(Path("part.001"), testfiles::Pattern(10));
    testfiles::WriteFile(Path(LongName), testfiles::Pattern(10));
    testfiles::WriteFile(Path("taken.exe"), testfiles::ToBytes("someone else's"));
    testfiles::WriteFile(Path("busy.002"), testfiles::ToBytes("someone else's"));
    fs::create_directory(Path("folder"));
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    testfiles::WriteFile(Path("old.sha256"), testfiles::ToBytes("someone else's"));
    testfiles::WriteFile(Path("many.bin"), testfiles::Pattern(100002));

    testfiles::WriteFile(Path("plain-stub"), testfiles::Pattern(StubSize, 99));
    Bytes longer = Stub;
    longer.resize(StubSize + 10);
    testfiles::WriteFile(Path("long-stub"), longer);
    const auto marker = StubSealMarker();
    Bytes twice = Stub;
    std::copy(marker.begin(), marker.end(), twice.begin() + 100);
    testfiles::WriteFile(Path("twice-stub"), twice);
    Bytes cut = testfiles::Pattern(StubSize, 98);
    std::copy(marker.begin(), marker.end(), cut.end() - 18);
    testfiles::WriteFile(Path("cut-stub"), cut);
    Bytes windows = Stub;
    windows[0] = std::byte{'M'};
    windows[1] = std::byte{'Z'};
    testfiles::WriteFile(Path("mz-stub"), windows);
  }
};

TEST_P(RefusalTest, SaysWhyAndChangesNothing) {
  const Refusal& refusal = GetParam();
  const auto before = testfiles::SnapshotTree(Dir);
  const RunResult r = Make(refusal.Args);
  EXPECT_EQ(r.Exit, refusal.Exit);
  EXPECT_THAT(r.Err, HasSubstr(refusal.Message));
  EXPECT_EQ(r.Out, "");
  EXPECT_EQ(testfiles::SnapshotTree(Dir), before) << "no file was created, changed or removed";
}

std::string RefusalName(const ::testing::TestParamInfo<Refusal>& info) { return info.param.Name; }

INSTANTIATE_TEST_SUITE_P(Table, RefusalTest, ::testing::ValuesIn(RefusalTable), RefusalName);

}  // namespace

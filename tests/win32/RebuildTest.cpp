// The rebuild engine on the Win32 platform layer: the header read, the join
// with its sharing modes, the folder check with drive-letter paths and the
// clean-up, on real files under Windows paths.
#include <gtest/gtest.h>

#include "RecordingHost.h"
#include "WinTestFiles.h"
#include "WinFiles.h"
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"

namespace {

using wintest::Bytes;
using wintest::Concat;
using wintest::Pattern;
using wintest::ReadFile;
using wintest::WriteFile;

// Drives the rebuild engine against real files in a test folder and compares its results, its
// messages and the bytes on disk. Most tests write a self-build file, load its header and then
// join the pieces, with the session carrying offsets and used pieces from one step to the next and
// the recording host standing in for the window. Sharing conflicts are set up by holding a file
// open during the call. The last tests cover the output path, the check of the Build To folder and
// the deletion of used pieces.
constexpr std::size_t StubSize = 4096;
// A holder opened with this mode refuses nobody, so when the engine's own open fails, the cause is
// the access or sharing the engine asked for.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

class RebuildTest : public wintest::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Session.SelfPath = P("photos.exe");
    // Has to equal the length of the stub that WriteSelf puts in front of the header, or
    // LoadHeader would read from the wrong place.
    Session.HeaderOffset = static_cast<std::int32_t>(StubSize);
  }

  // Writes photos.exe: the stub, the header for totalSize, then firstPiece.
  void WriteSelf(const Bytes& firstPiece, std::int32_t totalSize) {
    const Bytes stub = wintest::FakeStub(StubSize);
    const Bytes header = wintest::HeaderBytes(wintest::MakeHeader("photos.bin", totalSize, "Photos"));
    WriteFile(Session.SelfPath, Concat({&stub, &header, &firstPiece}));
  }

  // A failed ASSERT in here ends this helper only; the calling test carries on with its next line.
  void LoadHeaderOk() {
    ASSERT_TRUE(LoadHeader(Session, Host));
    ASSERT_TRUE(Host.Messages().empty());
  }

  RebuildSession Session;
  testfiles::RecordingHost Host;
};

TEST_F(RebuildTest, HeaderLoadsFromBehindTheStub) {
  WriteSelf(Pattern(10), 10);
  EXPECT_TRUE(LoadHeader(Session, Host));
  EXPECT_TRUE(Host.Messages().empty());
  EXPECT_EQ(Session.Header.Title.View(), "Photos");
  EXPECT_EQ(Session.Header.TotalSize(), 10);
  EXPECT_EQ(Session.FirstPieceOffset, static_cast<std::int32_t>(StubSize) + HeaderSize);
}

TEST_F(RebuildTest, ShortFilesGiveErrorTenAndKeepWhatArrived) {
  const Bytes stub = wintest::FakeStub(StubSize);
  const Bytes header = wintest::HeaderBytes(wintest::MakeHeader("photos.bin", 10, "Photos"));
  // Nothing, a part of the header and nearly all of it: each length is too short to load.
  for (std::size_t behindStub : {std::size_t{0}, std::size_t{100}, std::size_t{444}}) {
    // The rounds share one fixture, so the header bytes and messages of the round before have to
    // go first.
    Session.Header = {};
    Host = {};
    const Bytes part(header.begin(), header.begin() + static_cast<std::ptrdiff_t>(behindStub));
    WriteFile(Session.SelfPath, Concat({&stub, &part}));
    EXPECT_FALSE(LoadHeader(Session, Host)) << behindStub;
    EXPECT_EQ(Host.Messages(), std::vector<std::string>{std::string(messages::Error10)}) << behindStub;
    EXPECT_EQ(Session.FirstPieceOffset, 0);
    const Bytes loaded = wintest::HeaderBytes(Session.Header);
    // Starts as zeros, so with 100 bytes behind the stub the first 100 must come from the file and
    // the rest of the header must still be zero.
    Bytes expected(HeaderSize);
    std::copy(part.begin(), part.end(), expected.begin());
    EXPECT_EQ(loaded, expected) << behindStub;
  }
}

TEST_F(RebuildTest, HeaderLoadFailsWhileAnotherProgramWritesTheFile) {
  WriteSelf(Pattern(10), 10);
  {
    // Windows checks sharing in both directions. This writer allows everything, but its write
    // access clashes with an open that does not share writing.
    HeldFile writer(Session.SelfPath, GENERIC_WRITE, ShareAll);
    ASSERT_TRUE(writer.Valid());
    EXPECT_FALSE(LoadHeader(Session, Host));
    EXPECT_EQ(Host.Messages(), std::vector<std::string>{std::string(messages::Error10)});
  }
  // A reader alongside is fine.
  Host = {};
  HeldFile reader(Session.SelfPath, GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(reader.Valid());
  LoadHeaderOk();
}

TEST_F(RebuildTest, JoinCopiesBufferedAndStreamedPieces) {
  // Exactly the threshold is read whole; a byte more is streamed in chunks.
  const Bytes first = Pattern(70'000, 1);
  // Sizes on both sides of the threshold take both copying paths. The empty third piece must not
  // end the join, since 123 bytes are still to come from the fourth.
  const std::vector<Bytes> pieces{Pattern(static_cast<std::size_t>(LargePieceThreshold), 2),
                                  Pattern(static_cast<std::size_t>(LargePieceThreshold) + 1, 3), Bytes{},
                                  Pattern(123, 4)};
  Bytes expected = first;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    WriteFile(Path("photos.00" + std::to_string(i + 1)), pieces[i]);
    expected.insert(expected.end(), pieces[i].begin(), pieces[i].end());
  }
  // Written after the loop because the header must state the full size: 70,000 + 123 + 1 and twice
  // the threshold.
  WriteSelf(first, static_cast<std::int32_t>(expected.size()));
  LoadHeaderOk();

  // The folder is passed with a backslash at its end, and the result must not have it doubled.
  const std::string output = FormOutputPath(Dir.string() + "\\", "photos.bin");
  EXPECT_EQ(output, P("photos.bin"));
  EXPECT_TRUE(JoinPieces(Session, Host, output));
  EXPECT_TRUE(Host.Messages().empty());
  EXPECT_EQ(ReadFile(output), expected);
  EXPECT_EQ(Session.UsedPieces,
            (std::vector<std::string>{P("photos.001"), P("photos.002"), P("photos.003"), P("photos.004")}));
  // Progress is counted in bytes, so it ends at the total size.
  EXPECT_EQ(Host.Position, static_cast<std::int32_t>(expected.size()));
  EXPECT_FALSE(Host.Busy);
}

TEST_F(RebuildTest, APieceHeldOpenElsewhereFailsTheJoin) {
  const Bytes first = Pattern(100, 1);
  WriteFile(Path("photos.001"), Pattern(50, 2));
  WriteFile(Path("photos.002"), Pattern(50, 3));
  // 100 bytes here and 50 from photos.001 leave 50 missing, so the join cannot finish without
  // photos.002.
  WriteSelf(first, 200);
  LoadHeaderOk();
  // Even a reader that lets everyone in keeps the piece from us: pieces are
  // opened with no sharing.
  HeldFile reader(P("photos.002"), GENERIC_READ, ShareAll);
  ASSERT_TRUE(reader.Valid());
  EXPECT_FALSE(JoinPieces(Session, Host, P("photos.bin")));
  EXPECT_EQ(Host.Messages(), std::vector<std::string>{std::string(messages::Error30)});
  EXPECT_FALSE(Host.Busy);
  // What was joined before the failure is kept under the output name: 100 + 50 = 150 bytes.
  Bytes expected = first;
  const Bytes piece1 = Pattern(50, 2);
  expected.insert(expected.end(), piece1.begin(), piece1.end());
  EXPECT_EQ(ReadFile(P("photos.bin")), expected);
  // A piece is listed as used even though opening it failed.
  EXPECT_EQ(Session.UsedPieces.back(), P("photos.002"));
}

TEST_F(RebuildTest, TheOutputGivenAsAMissingPieceIsNotReadIntoItself) {
  WriteSelf(Pattern(100, 1), 200);
  LoadHeaderOk();
  // photos.001 does not exist, so the host is asked for it and answers with the very file being
  // built.
  Host.Locations = {P("photos.bin")};
  EXPECT_FALSE(JoinPieces(Session, Host, P("photos.bin")));
  EXPECT_EQ(Host.PiecesAskedFor(), std::vector<std::string>{P("photos.001")});
  EXPECT_EQ(Host.Messages(), std::vector<std::string>{std::string(messages::Error30)});
  // Still the first 100 bytes: nothing was appended from the output to itself.
  EXPECT_EQ(ReadFile(P("photos.bin")), Pattern(100, 1));
}

// The rebuild is written beside the output and moved over it at the end; a
// file that another program holds open cannot be replaced, and stays as it
// was, with no temporary file left behind.
TEST_F(RebuildTest, AnOutputHeldOpenElsewhereStaysAsItWas) {
  // The total equals the first piece, so no further piece is needed and only replacing the output
  // can fail.
  WriteSelf(Pattern(100, 1), 100);
  LoadHeaderOk();
  WriteFile(Path("photos.bin"), Pattern(7, 9));
  // Delete access is not shared, which is what keeps the file from being replaced.
  HeldFile reader(P("photos.bin"), GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(reader.Valid());
  EXPECT_FALSE(JoinPieces(Session, Host, P("photos.bin")));
  EXPECT_EQ(Host.Messages(), std::vector<std::string>{std::string(messages::Error30)});
  EXPECT_EQ(ReadFile(P("photos.bin")), Pattern(7, 9));
  EXPECT_EQ(wintest::EntriesIn(Dir), (std::vector<std::string>{"photos.bin", "photos.exe"}));
}

TEST_F(RebuildTest, ASelfBuildFileBeingWrittenGivesErrorEleven) {
  WriteSelf(Pattern(100, 1), 100);
  LoadHeaderOk();
  // Opened only after the header has loaded, so the failure falls on the join's own opening of the
  // file and gives error 11, not error 10.
  HeldFile writer(Session.SelfPath, GENERIC_WRITE, ShareAll);
  ASSERT_TRUE(writer.Valid());
  EXPECT_FALSE(JoinPieces(Session, Host, P("photos.bin")));
  EXPECT_EQ(Host.Messages(), std::vector<std::string>{std::string(messages::Error11)});
  EXPECT_FALSE(Host.Busy);
}

// A self-build file, its pieces and the output deeper in the tree than
// MAX_PATH: the header loads (no error 10) and the file is rebuilt.
TEST_F(RebuildTest, PathsLongerThanMaxPath) {
  // Each round adds 26 characters, so the path ends up 280 to 305 long, beyond the 260 of
  // MAX_PATH, while each folder name stays short enough to be valid.
  std::string deep = Dir.string();
  while (deep.size() < 280) deep += "\\a folder with a long name";
  std::filesystem::create_directories("\\\\?\\" + deep);
  ASSERT_TRUE(platform::FolderExists(deep));
  // The test writes through the prefix that lifts the limit; the program
  // is given the path as the system would name it.
  const std::string prefixed = "\\\\?\\" + deep;
  const Bytes first = Pattern(1000, 1);
  const Bytes stub = wintest::FakeStub(StubSize);
  // The stated 3000 bytes are the 1000 in the self-build file and the 2000 in photos.001.
  const Bytes header = wintest::HeaderBytes(wintest::MakeHeader("photos.bin", 3000, "Photos"));
  WriteFile(prefixed + "\\photos.exe", Concat({&stub, &header, &first}));
  WriteFile(prefixed + "\\photos.001", Pattern(2000, 2));
  Session.SelfPath = deep + "\\photos.exe";
  LoadHeaderOk();
  const std::string output = FormOutputPath(deep, "photos.bin");
  EXPECT_TRUE(JoinPieces(Session, Host, output));
  EXPECT_TRUE(Host.Messages().empty());
  const Bytes piece = Pattern(2000, 2);
  EXPECT_EQ(ReadFile(prefixed + "\\photos.bin"), Concat({&first, &piece}));
  DeletePieces(Session);
  EXPECT_FALSE(platform::FileExists(deep + "\\photos.001"));
  EXPECT_TRUE(platform::FileExists(Session.SelfPath));
}

TEST_F(RebuildTest, OutputPathsFollowWindowsSpelling) {
  // A bare "D:" needs the backslash added, because "D:Photos.zip" would mean the current folder of
  // that drive. An empty output means the name was refused: empty, leading out of the folder,
  // naming a drive, or a reserved device name, which stays reserved with an extension.
  struct Case {
    const char* BuildTo;
    const char* FileName;
    const char* Output;
  } cases[] = {
      {"C:\\Rebuilt", "Photos.zip", "C:\\Rebuilt\\Photos.zip"},
      {"D:\\", "Photos.zip", "D:\\Photos.zip"},
      {"D:", "Photos.zip", "D:\\Photos.zip"},
      {"C:\\Rebuilt", "", ""},
      {"C:\\Rebuilt", "..\\up.zip", ""},
      {"C:\\Rebuilt", "D:up.zip", ""},
      {"C:\\Rebuilt", "nul.txt", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormOutputPath(c.BuildTo, c.FileName), c.Output) << c.FileName;
}

// The Build To check as the user meets it: text, answer, what is shown, result.
struct TargetCase {
  const char* Name;
  const char* Typed;  // "@" stands for the test folder
  // Also set where no question is expected; false additionally makes the test check that "new" was
  // not created.
  bool Answer;
  std::vector<std::string_view> Shown;
  bool Result;
  const char* Made;  // a folder that exists afterwards, or null
};

class TargetTest : public RebuildTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetTest, ChecksAndCreates) {
  const TargetCase& c = GetParam();
  // Gives the FileInTheWay case a plain file where a folder would be needed.
  WriteFile(Path("file"), Pattern(1));
  std::string typed;
  for (const char* p = c.Typed; *p; ++p) typed += *p == '@' ? Dir.string() : std::string(1, *p);
  Host.BuildTo = typed;
  Host.Answers = {c.Answer};
  EXPECT_EQ(CheckTarget(Host), c.Result);
  EXPECT_EQ(Host.Messages(), std::vector<std::string>(c.Shown.begin(), c.Shown.end()));
  // A refused target puts the focus back on the Build To field once; an accepted one leaves it
  // alone.
  EXPECT_EQ(Host.Focused, c.Result ? 0 : 1);
  if (c.Made) {
    EXPECT_TRUE(platform::FolderExists(Dir.string() + c.Made));
  }
  if (!c.Answer) {
    EXPECT_FALSE(platform::FolderExists(P("new")));
  }
}

// MissingDrive relies on the machine having no Q: drive.
INSTANTIATE_TEST_SUITE_P(
    Cases, TargetTest,
    ::testing::Values(
        TargetCase{"DriveRoot", "C:\\", false, {}, true, nullptr},
        TargetCase{"ExistingWithBackslash", "@\\", false, {}, true, nullptr},
        TargetCase{"ThreeNewLevels", "@\\new\\b\\c", true, {messages::AskBuildDir}, true, "\\new\\b\\c"},
        TargetCase{"ThreeNewLevelsAndBackslash", "@\\new\\b\\c\\", true, {messages::AskBuildDir}, true,
                   "\\new\\b\\c"},
        TargetCase{"AnsweredNo", "@\\new\\b", false, {messages::AskBuildDir}, false, nullptr},
        TargetCase{"MissingDrive",
                   "Q:\\Out",
                   true,
                   {messages::AskBuildDir, messages::UnableToBuildDir},
                   false,
                   nullptr},
        TargetCase{"FileInTheWay",
                   "@\\file\\below",
                   true,
                   {messages::AskBuildDir, messages::UnableToBuildDir},
                   false,
                   nullptr},
        TargetCase{"Empty", "", false, {messages::NoTargetDir}, false, nullptr}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(RebuildTest, CleanUpDeletesWhatItCanAndSkipsTheRest) {
  WriteSelf(Pattern(10), 10);
  for (const char* name : {"photos.001", "photos.002", "elsewhere.bin", "readonly.003", "photos.bin"})
    WriteFile(Path(name), Pattern(1));
  std::filesystem::create_directory(Path("folder.004"));
  // Windows refuses to delete a read-only file, so this entry stands for a deletion that fails.
  // The attribute is lifted again at the end.
  ASSERT_TRUE(::SetFileAttributesA(P("readonly.003").c_str(), FILE_ATTRIBUTE_READONLY));
  Session.OutputPath = P("photos.bin");
  // Mixes in what must be survived or spared: a duplicate, a folder, an empty path, the self-build
  // file and the output spelled in other case. photos.002 comes last to show that no earlier entry
  // stops the loop.
  Session.UsedPieces = {P("photos.001"),   P("readonly.003"), P("folder.004"), P("photos.001"),
                        Session.SelfPath,  P("PHOTOS.BIN"),   "",              P("elsewhere.bin"),
                        P("photos.002")};
  DeletePieces(Session);
  for (const char* gone : {"photos.001", "photos.002", "elsewhere.bin"})
    EXPECT_FALSE(std::filesystem::exists(Path(gone))) << gone;
  for (const char* kept : {"readonly.003", "folder.004", "photos.exe", "photos.bin"})
    EXPECT_TRUE(std::filesystem::exists(Path(kept))) << kept;
  ::SetFileAttributesA(P("readonly.003").c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

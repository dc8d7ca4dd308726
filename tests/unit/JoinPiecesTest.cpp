// The piece joiner on byte-built self-build files where the test needs what
// POSIX systems have (a small tmpfs, FIFOs, refused system calls, file
// modes, /proc): refused outputs, unreadable pieces and a full disk, with
// the order of every host call and the files left behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>

#include <sys/syscall.h>

#include "JoinFixture.h"
#include "RefusedCalls.h"
#include "RootPower.h"
#include "TestFiles.h"
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"

namespace {

// --- The two ways of appending a piece -------------------------------------

using AppendFunction = std::error_code (*)(platform::File&, std::int64_t, platform::File&, std::int64_t&,
                                           const JoinOptions&);

struct AppendCase {
  const char* Name;
  AppendFunction Append;
  std::size_t Length;
};

class AppendPieceTest : public testfiles::TempDirTest, public ::testing::WithParamInterface<AppendCase> {
 protected:
  // The output holds Head; the piece file holds Piece and is open as piece.
  void SetUp() override {
    TempDirTest::SetUp();
    testfiles::WriteFile(Path("piece"), Piece);
    std::error_code ec;
    output = platform::File::CreateTemporary(Path("out").string(), outPath, ec);
    ASSERT_FALSE(ec);
    ASSERT_FALSE(output.Write(Head.data(), Head.size()));
    piece = platform::File::OpenRead(Path("piece").string(), platform::Sharing::None, ec);
    ASSERT_FALSE(ec);
  }
  std::error_code Append(std::int64_t length) { return GetParam().Append(piece, length, output, written, {}); }

  const Bytes Head = testfiles::Pattern(11, 1);
  const Bytes Piece = testfiles::Pattern(GetParam().Length, 2);
  std::string outPath;  // the output file, under a temporary name beside "out"
  platform::File output;
  platform::File piece;
  std::int64_t written = 11;
};

TEST_P(AppendPieceTest, AppendsTheWholeFileBehindWhatIsThere) {
  EXPECT_FALSE(Append(static_cast<std::int64_t>(Piece.size())));
  output.Close();

  EXPECT_EQ(written, static_cast<std::int64_t>(11 + Piece.size()));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(outPath), testfiles::Concat({&Head, &Piece})));
}

TEST_P(AppendPieceTest, ReadsNoMoreThanTheLengthMeasuredOnOpening) {
  // The piece grows after it was measured (another program appends to it,
  // or it was swapped for a larger file): only what was measured is copied.
  const Bytes more = testfiles::Pattern(3 * CopyBufferSize, 3);
  testfiles::AppendFile(Path("piece"), more);

  EXPECT_FALSE(Append(static_cast<std::int64_t>(Piece.size())));
  output.Close();

  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(outPath), testfiles::Concat({&Head, &Piece})));
}

TEST_P(AppendPieceTest, APieceThatShrankFails) {
  fs::resize_file(Path("piece"), Piece.size() / 2);

  EXPECT_TRUE(Append(static_cast<std::int64_t>(Piece.size()) + 1));
  std::error_code ec;
  // Of a piece appended all or nothing, nothing stays; the output can go on from there.
  if (GetParam().Append == AppendPieceAllOrNothing) {
    EXPECT_EQ(written, 11);
    EXPECT_EQ(output.Length(ec), 11);
    EXPECT_EQ(output.Position(ec), 11);
  }
}

std::vector<AppendCase> AppendCases() {
  std::vector<AppendCase> cases;
  for (auto [name, append] : {std::pair<const char*, AppendFunction>{"Streamed", AppendPieceStreamed},
                              std::pair<const char*, AppendFunction>{"AllOrNothing", AppendPieceAllOrNothing}})
    for (std::size_t length : {std::size_t{0}, std::size_t{1}, CopyBufferSize - 1, CopyBufferSize,
                               CopyBufferSize + 1, 3 * CopyBufferSize + 7})
      cases.push_back({name, append, length});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Lengths, AppendPieceTest, ::testing::ValuesIn(AppendCases()), [](const auto& p) {
  return std::string(p.param.Name) + std::to_string(p.param.Length);
});

// --- Piece paths that cannot be read -------------------------------------

struct UnreadableCase {
  const char* Name;
  // Spoils piece file 2 and returns what the Locate File dialog answers;
  // nullopt when the piece is not asked for.
  std::function<std::optional<std::string>(const fs::path& dir, const fs::path& piece2, const fs::path& output)> Spoil;
};

class JoinUnreadablePieceTest : public JoinFixture, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(JoinUnreadablePieceTest, FailsWithError30AfterClosingAndKeepsEveryPiece) {
  const Bytes original = testfiles::Pattern(600, 31);
  Split(original, {100, 200, 300});
  const std::optional<std::string> answer = GetParam().Spoil(Dir, Piece(2), Output());
  if (answer) host.Locations = {*answer};
  const testfiles::TreeSnapshot before = testfiles::SnapshotTree(Dir);

  EXPECT_FALSE(Join());

  // No self-feeding: the output holds the first piece and piece 1, nothing more.
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Prefix(original, 300)));
  EXPECT_EQ(session.UsedPieces, (std::vector<std::string>{Piece(1), answer.value_or(Piece(2))}));
  ASSERT_EQ(host.Infos.size(), 1u);
  EXPECT_EQ(host.Infos[0].Text, messages::Error30);
  EXPECT_FALSE(host.Infos[0].OutputOpen);
  EXPECT_FALSE(host.Infos[0].Busy);
  EXPECT_EQ(host.Log.at(host.Log.size() - 2), "busy:off");
  testfiles::TreeSnapshot after = testfiles::SnapshotTree(Dir);
  EXPECT_EQ(after.erase("out.bin"), 1u);
  EXPECT_TRUE(after == before);
}

std::optional<std::string> MovePieceAway(const fs::path& piece2, std::string answer) {
  fs::remove(piece2);
  return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, JoinUnreadablePieceTest,
    ::testing::Values(
        UnreadableCase{"LocateCancelled", [](auto&, auto& piece2, auto&) { return MovePieceAway(piece2, ""); }},
        UnreadableCase{"LocatedPathNamesNoFile",
                       [](auto& dir, auto& piece2, auto&) {
                         return MovePieceAway(piece2, (dir / "nowhere").string());
                       }},
        UnreadableCase{"LocatedPathIsAFolder",
                       [](auto& dir, auto& piece2, auto&) {
                         fs::create_directory(dir / "folder");
                         return MovePieceAway(piece2, (dir / "folder").string());
                       }},
        // Such folders exist on some file systems (btrfs, when empty) and in /proc everywhere.
        UnreadableCase{"LocatedPathIsAFolderOfLengthZero",
                       [](auto&, auto& piece2, auto&) { return MovePieceAway(piece2, "/proc/sys"); }},
        // Opening a FIFO for reading would wait for a writer for ever.
        UnreadableCase{"PieceIsAFifo",
                       [](auto&, auto& piece2, auto&) -> std::optional<std::string> {
                         fs::remove(piece2);
                         EXPECT_EQ(::mkfifo(piece2.c_str(), 0600), 0);
                         return std::nullopt;
                       }},
        // A device reports length 0 and would pass for an empty piece.
        UnreadableCase{"LocatedPathIsADevice",
                       [](auto&, auto& piece2, auto&) { return MovePieceAway(piece2, "/dev/zero"); }},
        UnreadableCase{"LocatedPathIsTheOutput",
                       [](auto&, auto& piece2, auto& output) { return MovePieceAway(piece2, output.string()); }},
        UnreadableCase{"PieceIsALinkToTheOutputsName",
                       [](auto&, auto& piece2, auto& output) -> std::optional<std::string> {
                         fs::remove(piece2);
                         fs::create_symlink(output, piece2);
                         // The output's name is not taken while the rebuild
                         // writes: the link leads nowhere, and the piece is
                         // asked for (and cancelled here).
                         return std::string();
                       }}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(JoinFixture, APiecePathNamingTheFileBeingWrittenFails) {
  // Whatever path the user gives for a missing piece, the file that the
  // rebuild writes is never read into itself.
  const Bytes original = testfiles::Pattern(600, 33);
  Split(original, {100, 200, 300});
  fs::remove(Piece(2));
  host.Locate = [&](const std::string&) {
    const auto temporary = testfiles::TemporaryOutputs(Output());
    EXPECT_EQ(temporary.size(), 1u);
    return temporary.empty() ? std::string() : temporary[0].string();
  };

  EXPECT_FALSE(Join());

  EXPECT_EQ(host.Log.back(), Info(messages::Error30));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Prefix(original, 300)));
  EXPECT_THAT(testfiles::TemporaryOutputs(Output()), IsEmpty());
}

TEST_F(JoinFixture, APieceWithoutReadPermissionFailsWithError30) {
  const Bytes original = testfiles::Pattern(600, 32);
  Split(original, {100, 200, 300});
  fs::permissions(Piece(2), fs::perms::none);
  fs::permissions(Dir, fs::perms::all);
  {
    testfiles::WithoutRootPower user;
    if (!user.Active()) GTEST_SKIP() << "cannot give up root's right to read any file";
    if (::faccessat(AT_FDCWD, Dir.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) != 0)
      GTEST_SKIP() << "the temporary folder is closed to other users";
    EXPECT_FALSE(Join());
  }
  EXPECT_EQ(host.Log.back(), Info(messages::Error30));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), Prefix(original, 300)));
  fs::permissions(Piece(2), fs::perms::owner_read);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Piece(2)), Bytes(original.begin() + 300, original.end())));
  EXPECT_TRUE(fs::exists(Piece(1)));
}

// --- Outputs that are refused before anything is created ------------------

struct RefusedCase {
  const char* Name;
  // Prepares the folder and returns the output path to join into.
  std::function<std::string(const fs::path& dir, const std::string& selfPath)> Prepare;
};

class JoinRefusedOutputTest : public JoinFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(JoinRefusedOutputTest, ShowsError30AndTouchesNothing) {
  Split(testfiles::Pattern(1000, 41), {100, 200, 300, 400});
  const std::string output = GetParam().Prepare(Dir, session.SelfPath);
  const testfiles::TreeSnapshot before = testfiles::SnapshotTree(Dir);

  EXPECT_FALSE(Join(output));

  // The message alone: no busy cursor, no progress, UsedPieces as it was.
  EXPECT_EQ(host.Log, std::vector<std::string>{Info(messages::Error30)});
  EXPECT_EQ(session.UsedPieces, std::vector<std::string>{"earlier"});
  EXPECT_TRUE(testfiles::SnapshotTree(Dir) == before);
}

std::string PieceOf(const std::string& selfPath, std::int32_t n) { return testfiles::PiecePath(selfPath, n).string(); }

INSTANTIATE_TEST_SUITE_P(
    Outputs, JoinRefusedOutputTest,
    ::testing::Values(
        RefusedCase{"FolderMissing", [](auto& dir, auto&) { return (dir / "missing" / "out.bin").string(); }},
        RefusedCase{"EmptyPath", [](auto&, auto&) { return std::string(); }},
        RefusedCase{"OutputIsAFolder",
                    [](auto& dir, auto&) {
                      fs::create_directory(dir / "out.bin");
                      return (dir / "out.bin").string();
                    }},
        // A header could name /dev and a device: nothing may be written to it,
        // and writing to /dev/null must not pass for a rebuilt file.
        RefusedCase{"OutputIsADevice", [](auto&, auto&) { return std::string("/dev/null"); }},
        RefusedCase{"OutputIsAFifo",
                    [](auto& dir, auto&) {
                      EXPECT_EQ(::mkfifo((dir / "out.bin").c_str(), 0600), 0);
                      return (dir / "out.bin").string();
                    }},
        RefusedCase{"SelfBuildFile", [](auto&, auto& self) { return self; }},
        RefusedCase{"SelfBuildFileSpelledOtherwise",
                    [](auto& dir, auto&) { return (dir / "." / "Photos.exe").string(); }},
        RefusedCase{"FirstPieceFile", [](auto&, auto& self) { return PieceOf(self, 1); }},
        RefusedCase{"LastPieceFile", [](auto&, auto& self) { return PieceOf(self, 3); }},
        RefusedCase{"PieceFileBehindAGap",
                    [](auto& dir, auto& self) {
                      // Piece 2 was moved away (it would be asked for); piece 3 is still an input.
                      fs::rename(PieceOf(self, 2), dir / "moved.bin");
                      return PieceOf(self, 3);
                    }},
        RefusedCase{"HardLinkToAPiece",
                    [](auto& dir, auto& self) {
                      fs::create_hard_link(PieceOf(self, 1), dir / "out.bin");
                      return (dir / "out.bin").string();
                    }},
        RefusedCase{"LinkToAFileElsewhere",
                    [](auto& dir, auto&) {
                      fs::create_directory(dir / "elsewhere");
                      testfiles::WriteFile(dir / "elsewhere" / "keep.bin", testfiles::Pattern(50, 5));
                      fs::create_symlink(dir / "elsewhere" / "keep.bin", dir / "out.bin");
                      return (dir / "out.bin").string();
                    }},
        RefusedCase{"LinkToANewFileElsewhere",
                    [](auto& dir, auto&) {
                      fs::create_directory(dir / "elsewhere");
                      fs::create_symlink(dir / "elsewhere" / "new.bin", dir / "out.bin");
                      return (dir / "out.bin").string();
                    }},
        RefusedCase{"LinkToTheSelfBuildFile",
                    [](auto& dir, auto& self) {
                      fs::create_symlink(self, dir / "out.bin");
                      return (dir / "out.bin").string();
                    }}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(JoinFixture, NegativeTotalSizeFailsWithError30AfterClosingTheEmptyOutput) {
  Split(testfiles::Pattern(300, 51), {100, 200}, -1);

  EXPECT_FALSE(Join());

  EXPECT_EQ(host.Log, (std::vector<std::string>{"busy:on", "busy:off", Info(messages::Error30)}));
  ASSERT_EQ(host.Infos.size(), 1u);
  EXPECT_FALSE(host.Infos[0].OutputOpen);
  EXPECT_TRUE(fs::is_regular_file(Output()));
  EXPECT_EQ(fs::file_size(Output()), 0u);
  EXPECT_EQ(session.UsedPieces, std::vector<std::string>{"earlier"});
}

// --- A file that had the output's name --------------------------------------

enum class Ending { NegativeTotalSize, FirstPieceGone, LocateCancelled, StopBeforeFirstPiece, StopBetweenPieces, PieceIsAFifo };

struct EarlierFileCase {
  const char* Name;
  Ending How;
};

class JoinEarlierFileTest : public JoinFixture, public ::testing::WithParamInterface<EarlierFileCase> {};

TEST_P(JoinEarlierFileTest, StaysExactlyAsItWasAfterAStopOrAFailure) {
  const Ending how = GetParam().How;
  Split(testfiles::Pattern(600, 81), {100, 200, 300}, how == Ending::NegativeTotalSize ? -1 : 600);
  const Bytes earlier = testfiles::Pattern(5000, 82);
  testfiles::WriteFile(Output(), earlier);
  const auto earlierId = platform::IdOf(Output());
  switch (how) {
    case Ending::FirstPieceGone: fs::remove(session.SelfPath); break;
    case Ending::LocateCancelled: fs::remove(Piece(2)); break;
    case Ending::StopBeforeFirstPiece: host.StopAtPause = 1; break;
    case Ending::StopBetweenPieces: host.StopAtPause = 3; break;
    case Ending::PieceIsAFifo:
      fs::remove(Piece(2));
      ASSERT_EQ(::mkfifo(Piece(2).c_str(), 0600), 0);
      break;
    case Ending::NegativeTotalSize: break;
  }

  EXPECT_FALSE(Join());

  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), earlier));
  EXPECT_EQ(platform::IdOf(Output()), earlierId);
  EXPECT_THAT(testfiles::TemporaryOutputs(Output()), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Endings, JoinEarlierFileTest,
                         ::testing::Values(EarlierFileCase{"NegativeTotalSize", Ending::NegativeTotalSize},
                                           EarlierFileCase{"FirstPieceGone", Ending::FirstPieceGone},
                                           EarlierFileCase{"LocateCancelled", Ending::LocateCancelled},
                                           EarlierFileCase{"StopBeforeFirstPiece", Ending::StopBeforeFirstPiece},
                                           EarlierFileCase{"StopBetweenPieces", Ending::StopBetweenPieces},
                                           EarlierFileCase{"PieceIsAFifo", Ending::PieceIsAFifo}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(JoinFixture, ACompleteRebuildReplacesTheEarlierFileWithoutWritingIntoIt) {
  // A second name for the earlier file (a hard link, or a file another user
  // planted in a shared folder): the rebuild takes the output's name over
  // and leaves the earlier file's bytes alone.
  const Bytes original = testfiles::Pattern(600, 83);
  Split(original, {100, 200, 300});
  const Bytes earlier = testfiles::Pattern(5000, 84);
  testfiles::WriteFile(Output(), earlier);
  fs::create_hard_link(Output(), Path("second-name"));

  ASSERT_TRUE(Join());

  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Path("second-name")), earlier));
  EXPECT_THAT(testfiles::TemporaryOutputs(Output()), IsEmpty());
}

TEST_F(JoinFixture, AnOutputNameLinkedToAPieceBehindAMissingOneNeverChangesThePiece) {
  const Bytes original = testfiles::Pattern(1000, 85);
  Split(original, {100, 200, 300, 400});
  const Bytes piece3 = testfiles::ReadFile(Piece(3));
  fs::rename(Piece(2), Path("moved.bin"));
  fs::create_hard_link(Piece(3), Output());

  EXPECT_FALSE(Join());  // piece 2 is asked for and cancelled
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Piece(3)), piece3));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), piece3));

  // With piece 2 found, piece 3 is the file under the output's name, which
  // the output would replace: it is never read as a piece.
  host.Locations = {Path("moved.bin").string()};
  EXPECT_FALSE(Join());
  EXPECT_EQ(session.Failure.Error, JoinError::PieceIsTheOutput);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Piece(3)), piece3));
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), piece3));
}

TEST_F(JoinFixture, WritesForItsOwnerOnlyUntilCompleteThenTakesTheUmask) {
  Split(testfiles::Pattern(600, 86), {100, 200, 300});
  for (const mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}}) {
    fs::remove(Output());
    const mode_t saved = ::umask(mask);
    std::vector<mode_t> seen;
    host.OnPause = [&] {
      for (const auto& path : testfiles::TemporaryOutputs(Output())) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        seen.push_back(st.st_mode & 07777);
      }
    };
    const bool joined = Join();
    ::umask(saved);
    ASSERT_TRUE(joined);
    // The owner's alone, with the sticky bit that marks a file of this
    // program's for the clean-up, at every pause while pieces are copied; at
    // the last one, complete and flushed, it has the mode it is placed with.
    const mode_t placed = 0666 & ~mask;
    EXPECT_EQ(seen, (std::vector<mode_t>{01600, 01600, 01600, placed}));
    struct stat st {};
    ASSERT_EQ(::stat(Output().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << "umask " << mask;
  }
}

TEST_F(JoinFixture, AnIncompleteOutputKeptUnderAFreeNameTakesTheUmaskToo) {
  Split(testfiles::Pattern(600, 87), {100, 200, 300});
  host.StopAtPause = 3;
  const mode_t saved = ::umask(022);
  EXPECT_FALSE(Join());
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat(Output().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_size, 300);
}

// --- System calls that the system refuses ----------------------------------

// Sandboxes (container seccomp profiles) refuse the in-kernel copy with
// errors that mean "not here"; the rebuild copies through its buffer then.
struct RefusedCopyCase {
  const char* Name;
  int Error;
};

class JoinRefusedCopyTest : public JoinFixture, public ::testing::WithParamInterface<RefusedCopyCase> {};

TEST_P(JoinRefusedCopyTest, CopiesThroughTheBufferInstead) {
  // A first piece, a buffered piece and a streamed one.
  const Bytes original = testfiles::Pattern(1000 + 5000 + 10'000'001, 91);
  Split(original, {1000, 5000, 10'000'001});

  const int result = testfiles::RunWithCallsRefused({{SYS_copy_file_range, GetParam().Error}},
                                                    [&] { return Join() ? 0 : 1; });

  ASSERT_EQ(result, 0);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));
}

INSTANTIATE_TEST_SUITE_P(Errors, JoinRefusedCopyTest,
                         ::testing::Values(RefusedCopyCase{"EPERM", EPERM}, RefusedCopyCase{"EACCES", EACCES},
                                           RefusedCopyCase{"ENOSYS", ENOSYS}, RefusedCopyCase{"EBADF", EBADF},
                                           RefusedCopyCase{"ENOTTY", ENOTTY}, RefusedCopyCase{"EXDEV", EXDEV}),
                         [](const auto& p) { return std::string(p.param.Name); });

TEST_F(JoinFixture, ACopyErrorThatIsNotARefusalStillFails) {
  Split(testfiles::Pattern(600, 92), {100, 200, 300});
  const int result =
      testfiles::RunWithCallsRefused({{SYS_copy_file_range, EIO}}, [&] { return Join() ? 0 : 1; });
  EXPECT_EQ(result, 1);
}

// Setting the space aside is a help, not a need: where a sandbox refuses
// the allocation call outright, the rebuild goes on without it.
TEST_F(JoinFixture, ARefusedReservationIsDoneWithout) {
  const Bytes original = testfiles::Pattern(600, 95);
  Split(original, {100, 200, 300});
  session.Options.ReserveSpace = true;
  for (const int error : {EPERM, EACCES, ENOSYS}) {
    const int result = testfiles::RunWithCallsRefused({{SYS_fallocate, error}}, [&] { return Join() ? 0 : 1; });
    EXPECT_EQ(result, 0) << std::strerror(error);
    EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original)) << std::strerror(error);
    fs::remove(Output());
  }
}

// Only a file that is on the disk and under its name counts as rebuilt:
// when the flush or the move is refused, the rebuild fails with error 30,
// an earlier file stays as it was and nothing is left behind.
struct RefusedCommitCase {
  const char* Name;
  std::vector<long> Calls;
};

class JoinRefusedCommitTest : public JoinFixture, public ::testing::WithParamInterface<RefusedCommitCase> {};

TEST_P(JoinRefusedCommitTest, FailsWithError30AndChangesNothing) {
  Split(testfiles::Pattern(600, 93), {100, 200, 300});
  const Bytes earlier = testfiles::Pattern(50, 94);
  testfiles::WriteFile(Output(), earlier);
  const testfiles::TreeSnapshot before = testfiles::SnapshotTree(Dir);

  const int result = testfiles::RunWithCallsRefused(
      {{GetParam().Calls[0], EIO}, {GetParam().Calls.back(), EIO}},
      [&] { return !Join() && host.Log.back() == Info(messages::Error30) && !host.Busy ? 0 : 1; });

  EXPECT_EQ(result, 0);
  EXPECT_TRUE(testfiles::SnapshotTree(Dir) == before);
}

INSTANTIATE_TEST_SUITE_P(Calls, JoinRefusedCommitTest,
                         ::testing::Values(RefusedCommitCase{"Flush", {SYS_fsync, SYS_fdatasync}},
                                           RefusedCommitCase{"Move", {SYS_rename, SYS_renameat}},
                                           RefusedCommitCase{"MoveAt2", {SYS_renameat2, SYS_rename}}),
                         [](const auto& p) { return std::string(p.param.Name); });

// A rebuild that may not replace (selfbuild-join without --force) in a
// folder whose file system has neither the no-replace move nor hard links
// (some FUSE and network file systems) fails before anything is written,
// rather than after the whole rebuild at the move; where the rebuild may
// replace what is there, it goes on.
TEST_F(JoinFixture, AFolderThatCannotMoveWithoutReplacingIsNamedFirst) {
  const Bytes original = testfiles::Pattern(600, 96);
  Split(original, {100, 200, 300});
  session.Options.ReplaceExisting = false;
  const testfiles::TreeSnapshot before = testfiles::SnapshotTree(Dir);
  // As FUSE answers where the file system implements neither.
  const std::initializer_list<testfiles::RefusedCall> noSafeMove = {
      {SYS_renameat2, EINVAL}, {SYS_link, EPERM}, {SYS_linkat, EPERM}};

  const int refused = testfiles::RunWithCallsRefused(noSafeMove, [&] {
    return !Join() && session.Failure.Error == JoinError::CannotKeepExisting && session.Failure.Path == Output() &&
                   host.Log.back() == Info(messages::Error30)
               ? 0
               : 1;
  });
  EXPECT_EQ(refused, 0);
  EXPECT_TRUE(testfiles::SnapshotTree(Dir) == before);

  session.Options.ReplaceExisting = true;
  const int replacing = testfiles::RunWithCallsRefused(noSafeMove, [&] { return Join() ? 0 : 1; });
  EXPECT_EQ(replacing, 0);
  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));
}

// --- Options of command-line front ends --------------------------------------

// Records what an observer is shown, and can refuse a piece.
class RecordingObserver final : public RebuildObserver {
 public:
  struct Piece {
    std::int32_t N;
    std::string Path;
    std::int64_t Length;
    Bytes Seen;
  };
  std::vector<Piece> Pieces;
  std::int32_t RefusePiece = -1;
  bool RefuseComplete = false;
  bool Completed = false;

  void BeginPiece(std::int32_t n, const std::string& path, std::int64_t length) override {
    Pieces.push_back({n, path, length, {}});
  }
  void Data(const std::byte* bytes, std::size_t size) override {
    Pieces.back().Seen.insert(Pieces.back().Seen.end(), bytes, bytes + size);
  }
  std::error_code EndPiece() override {
    return Pieces.back().N == RefusePiece ? std::make_error_code(std::errc::illegal_byte_sequence) : std::error_code{};
  }
  std::error_code Complete() override {
    Completed = true;
    return RefuseComplete ? std::make_error_code(std::errc::illegal_byte_sequence) : std::error_code{};
  }
};

TEST_F(JoinFixture, AnObserverSeesEveryByteOncePieceByPiece) {
  const Bytes original = testfiles::Pattern(100 + 3 * CopyBufferSize + 5 + 10'000'001, 101);
  Split(original, {100, 3 * CopyBufferSize + 5, 10'000'001});
  RecordingObserver observer;
  session.Options.Observer = &observer;

  ASSERT_TRUE(Join());

  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(Output()), original));
  ASSERT_EQ(observer.Pieces.size(), 3u);
  std::size_t at = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& piece = observer.Pieces[i];
    EXPECT_EQ(piece.N, static_cast<std::int32_t>(i));
    EXPECT_EQ(piece.Path, i == 0 ? session.SelfPath : Piece(piece.N));
    EXPECT_EQ(piece.Length, static_cast<std::int64_t>(piece.Seen.size()));
    EXPECT_TRUE(testfiles::SameBytes(piece.Seen, Bytes(original.begin() + static_cast<std::ptrdiff_t>(at),
                                                       original.begin() + static_cast<std::ptrdiff_t>(at + piece.Seen.size()))));
    at += piece.Seen.size();
  }
  EXPECT_TRUE(observer.Completed);
}

TEST_F(JoinFixture, APieceTheObserverRefusesFailsItAndNothingIsLeftBehind) {
  for (const std::int32_t refused : {0, 2, -2}) {
    Split(testfiles::Pattern(600, 102), {100, 200, 300});
    RecordingObserver observer;
    observer.RefusePiece = refused;
    observer.RefuseComplete = refused == -2;
    session.Options.Observer = &observer;
    session.Options.KeepIncomplete = false;

    EXPECT_FALSE(Join());

    EXPECT_EQ(session.Failure.Error, std::errc::illegal_byte_sequence);
    EXPECT_EQ(session.Failure.Path, refused == 0 ? session.SelfPath : refused == 2 ? Piece(2) : Output());
    EXPECT_FALSE(fs::exists(Output()));
    EXPECT_THAT(testfiles::TemporaryOutputs(Output()), IsEmpty());
  }
}

TEST_F(JoinFixture, WithoutKeepingIncompleteOutputAStopLeavesNothing) {
  Split(testfiles::Pattern(600, 103), {100, 200, 300});
  session.Options.KeepIncomplete = false;
  host.StopAtPause = 3;

  EXPECT_FALSE(Join());

  EXPECT_FALSE(fs::exists(Output()));
  EXPECT_THAT(testfiles::TemporaryOutputs(Output()), IsEmpty());
  EXPECT_EQ(session.Written, 300);
}

TEST_F(JoinFixture, DiscardingTheOutputReadsEverythingAndWritesNothing) {
  const Bytes original = testfiles::Pattern(600, 104);
  Split(original, {100, 200, 300});
  RecordingObserver observer;
  session.Options.Observer = &observer;
  session.Options.DiscardOutput = true;
  const testfiles::TreeSnapshot before = testfiles::SnapshotTree(Dir);

  ASSERT_TRUE(Join());

  EXPECT_EQ(session.Written, 600);
  EXPECT_EQ(observer.Pieces.size(), 3u);
  EXPECT_TRUE(testfiles::SnapshotTree(Dir) == before);
}

TEST_F(JoinFixture, AFailureKeepsTheSystemsReasonAndTheFile) {
  Split(testfiles::Pattern(600, 105), {100, 200, 300});
  fs::remove(Piece(2));

  EXPECT_FALSE(Join());

  EXPECT_EQ(session.Failure.Error, std::errc::no_such_file_or_directory);
  EXPECT_EQ(session.Failure.Path, "");  // the Locate File answer: cancelled
  EXPECT_EQ(session.Written, 300);

  Split(testfiles::Pattern(600, 105), {100, 200, 300}, -5);
  EXPECT_FALSE(Join());
  EXPECT_EQ(session.Failure.Error, JoinError::NegativeTotalSize);
}

// --- Error 11: the first piece cannot be copied -----------------------------

struct FirstPieceCase {
  const char* Name;
  std::function<void(RebuildSession&)> Spoil;
};

class JoinFirstPieceFailureTest : public JoinFixture, public ::testing::WithParamInterface<FirstPieceCase> {};

TEST_P(JoinFirstPieceFailureTest, ShowsError11WhileTheOutputIsStillOpen) {
  Split(testfiles::Pattern(300, 61), {100, 200});
  GetParam().Spoil(session);

  EXPECT_FALSE(Join());

  EXPECT_EQ(host.Log, (std::vector<std::string>{"busy:on", "range:300", "pos:0", "pending",
                                                Info(messages::Error11), "busy:off"}));
  ASSERT_EQ(host.Infos.size(), 1u);
  EXPECT_TRUE(host.Infos[0].OutputOpen);
  EXPECT_TRUE(host.Infos[0].Busy);
  EXPECT_TRUE(fs::is_regular_file(Output()));
  EXPECT_THAT(session.UsedPieces, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, JoinFirstPieceFailureTest,
    ::testing::Values(
        // A header offset larger than the stub makes the first piece's length negative.
        FirstPieceCase{"HeaderOffsetTooLarge", [](RebuildSession& s) { s.HeaderOffset = StubSize + 1000; }},
        FirstPieceCase{"SelfBuildFileEndsInsideTheHeader",
                       [](RebuildSession& s) { fs::resize_file(s.SelfPath, StubSize + 100); }},
        FirstPieceCase{"SelfBuildFileGone", [](RebuildSession& s) { fs::remove(s.SelfPath); }},
        FirstPieceCase{"FirstPieceOffsetPastTheEnd",
                       [](RebuildSession& s) { s.FirstPieceOffset = StubSize + HeaderSize + 5000; }}),
    [](const auto& p) { return std::string(p.param.Name); });

// --- A full disk ----------------------------------------------------------

struct DiskFullCase {
  const char* Name;
  std::vector<std::size_t> Lengths;
  std::string_view Message;
  bool MessageWhileOpen;
  std::optional<std::size_t> KeptLength;  // what stays of the original, where it is known
};

// The output goes to a 1 MiB tmpfs that the test mounts; the inputs lie
// beside it on the ordinary file system.
class JoinDiskFullTest : public JoinFixture, public ::testing::WithParamInterface<DiskFullCase> {
 protected:
  void SetUp() override {
    JoinFixture::SetUp();
    fs::create_directory(Path("small"));
    if (::mount("tmpfs", Path("small").c_str(), "tmpfs", 0, "size=1m") != 0)
      GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << "); needs root";
    Mounted = true;
  }
  void TearDown() override {
    if (Mounted && ::umount2(Path("small").c_str(), MNT_DETACH) != 0)
      ADD_FAILURE() << "cannot unmount " << Path("small") << ": " << std::strerror(errno);
    JoinFixture::TearDown();
  }
  bool Mounted = false;
};

TEST_P(JoinDiskFullTest, FailsAndLosesNoPiece) {
  const DiskFullCase& c = GetParam();
  std::size_t total = 0;
  for (auto n : c.Lengths) total += n;
  const Bytes original = testfiles::Pattern(total, 71);
  Split(original, c.Lengths);
  const std::string output = Path("small/out.bin").string();
  const testfiles::TreeSnapshot before = testfiles::SnapshotTree(Dir);

  EXPECT_FALSE(Join(output));

  ASSERT_EQ(host.Infos.size(), 1u);
  EXPECT_EQ(host.Infos[0].Text, c.Message);
  EXPECT_EQ(host.Infos[0].OutputOpen, c.MessageWhileOpen);
  EXPECT_EQ(host.Log.back(), c.MessageWhileOpen ? "busy:off" : Info(c.Message));
  EXPECT_LE(fs::file_size(output), 1u << 20);
  // What did reach the output is the start of the original.
  const Bytes written = testfiles::ReadFile(output);
  EXPECT_TRUE(testfiles::SameBytes(written, Prefix(original, written.size())));
  if (c.KeptLength) {
    EXPECT_EQ(written.size(), *c.KeptLength);
  }
  testfiles::TreeSnapshot after = testfiles::SnapshotTree(Dir);
  EXPECT_EQ(after.erase("small/out.bin"), 1u);
  EXPECT_TRUE(after == before);
}

TEST_P(JoinDiskFullTest, AFileThatHadTheOutputsNameStaysAsItWas) {
  const DiskFullCase& c = GetParam();
  std::size_t total = 0;
  for (auto n : c.Lengths) total += n;
  Split(testfiles::Pattern(total, 72), c.Lengths);
  const std::string output = Path("small/out.bin").string();
  const Bytes earlier = testfiles::Pattern(300'000, 73);
  testfiles::WriteFile(output, earlier);

  EXPECT_FALSE(Join(output));

  EXPECT_TRUE(testfiles::SameBytes(testfiles::ReadFile(output), earlier));
  EXPECT_THAT(testfiles::TemporaryOutputs(output), IsEmpty());
}

TEST_P(JoinDiskFullTest, ReservingTheSpaceFailsAtTheStartWithTheSystemsReason) {
  const DiskFullCase& c = GetParam();
  std::size_t total = 0;
  for (auto n : c.Lengths) total += n;
  Split(testfiles::Pattern(total, 74), c.Lengths);
  session.Options.ReserveSpace = true;
  session.Options.KeepIncomplete = false;
  const std::string output = Path("small/out.bin").string();

  EXPECT_FALSE(Join(output));

  EXPECT_EQ(session.Failure.Error, std::errc::no_space_on_device);
  EXPECT_EQ(session.Written, 0);
  EXPECT_THAT(session.UsedPieces, IsEmpty());
  EXPECT_FALSE(fs::exists(output));
  EXPECT_THAT(testfiles::TemporaryOutputs(output), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, JoinDiskFullTest,
    ::testing::Values(
        // Any failure while the first piece is copied is error 11, a failed write included.
        DiskFullCase{"InTheFirstPiece", {2 << 20, 100}, messages::Error11, true, std::nullopt},
        // Of a piece up to the large-piece threshold, nothing stays.
        DiskFullCase{"InABufferedPiece", {1000, 3 << 20, 100}, messages::Error30, false, 1000},
        DiskFullCase{"InAStreamedPiece", {1000, 10'000'001, 100}, messages::Error30, false, std::nullopt}),
    [](const auto& p) { return std::string(p.param.Name); });

}  // namespace

namespace {

// ---- Nothing replaced, nothing taken for a piece ---------------------------

// Without ReplaceExisting, a file that appears under the output's name while
// the rebuild runs (another rebuild of the same name) stays as it is: the
// move fails, the complete temporary file goes, and the caller keeps the
// pieces.
TEST_F(JoinFixture, AnOutputThatAppearsMeanwhileIsNotReplacedWithoutReplaceExisting) {
  Split(testfiles::Pattern(600, 110), {100, 200, 300});
  session.Options.KeepIncomplete = false;
  session.Options.ReplaceExisting = false;
  session.Options.OnProgress = [&](std::int64_t written) {
    if (written == 600 && !fs::exists(Output())) testfiles::WriteFile(Output(), testfiles::ToBytes("theirs"));
    return true;
  };

  EXPECT_FALSE(Join());

  EXPECT_EQ(session.Failure.Error, std::errc::file_exists);
  EXPECT_EQ(testfiles::ReadFile(Output()), testfiles::ToBytes("theirs"));
  EXPECT_THAT(testfiles::TemporaryOutputs(Output()), IsEmpty());
  for (int n = 1; n <= 2; ++n) EXPECT_TRUE(fs::exists(Piece(n)));
}

// The file under the output's final name is never read as a piece, wherever
// the piece was found: picked in the Locate File dialog, or in another folder.
TEST_F(JoinFixture, TheFileUnderTheOutputsNameIsNeverAPiece) {
  const Bytes original = testfiles::Pattern(600, 111);
  Split(original, {100, 200, 300});
  const Bytes piece2 = testfiles::ReadFile(Piece(2));
  fs::rename(Piece(2), Output());  // the user's file under the output's name holds what piece 2 would
  host.Locate = [&](const std::string&) { return Output(); };

  EXPECT_FALSE(Join());

  EXPECT_EQ(session.Failure.Error, JoinError::PieceIsTheOutput);
  EXPECT_EQ(testfiles::ReadFile(Output()), piece2);
  EXPECT_THAT(testfiles::TemporaryOutputs(Output()), IsEmpty());
}

// A piece longer than what is left fails before any of it is copied: a
// piece of 4 GiB (sparse) behind a 600-byte header costs nothing.
TEST_F(JoinFixture, APieceLongerThanWhatIsLeftFailsBeforeItIsCopied) {
  Split(testfiles::Pattern(600, 112), {100, 200, 300});
  fs::resize_file(Piece(1), std::uintmax_t{4} << 30);
  session.Options.KeepIncomplete = false;
  session.Options.RefuseLongPieces = true;
  std::int64_t mostWritten = 0;
  session.Options.OnProgress = [&](std::int64_t written) {
    mostWritten = std::max(mostWritten, written);
    return true;
  };

  EXPECT_FALSE(Join());

  EXPECT_EQ(session.Failure.Error, JoinError::PieceTooLong);
  EXPECT_EQ(session.Failure.Path, Piece(1));
  EXPECT_EQ(session.Written, 100);
  EXPECT_LE(mostWritten, 100);
  EXPECT_FALSE(fs::exists(Output()));

  // The first piece alone longer than the whole.
  Split(testfiles::Pattern(600, 112), {600}, 500);
  EXPECT_FALSE(Join());
  EXPECT_EQ(session.Failure.Error, JoinError::PieceTooLong);
  EXPECT_EQ(session.Failure.Path, session.SelfPath);
}

// A temporary file that a killed rebuild left is removed before the next
// rebuild of that name; one that a running rebuild holds is not, and the
// rebuild's own is held from its creation until it is in place. Only a
// file with this program's mark (the mode it gives its temporary files once
// it holds them) is removed: neither one of the same name that another
// program writes, nor one that a run has created and not yet locked.
TEST_F(JoinFixture, LeftoversOfAKilledRebuildAreRemovedButNotThoseInUse) {
  Split(testfiles::Pattern(600, 113), {100, 200, 300});
  const fs::perms marked = fs::perms::sticky_bit | fs::perms::owner_read | fs::perms::owner_write;
  const fs::path killed = Path(".out.bin.abcd1234.part");
  testfiles::WriteFile(killed, testfiles::ToBytes("left by a killed run"));
  fs::permissions(killed, marked);
  // Not the pattern of a temporary file, or not marked: never touched.
  const char* const others[] = {".out.bin.ABCD1234.part", ".out.bin.abc.part", ".other.bin.abcd1234.part",
                                ".out.bin.0ther0wn.part", ".out.bin.n0tl0ck3.part"};
  for (const char* other : others) {
    testfiles::WriteFile(Path(other), testfiles::ToBytes("other"));
    fs::permissions(Path(other), marked);
  }
  fs::permissions(Path(".out.bin.0ther0wn.part"), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(Path(".out.bin.n0tl0ck3.part"), fs::perms::none);
  // Held by a running rebuild of the same name.
  std::string heldPath;
  std::error_code ec;
  platform::File held = platform::File::CreateTemporary(Output(), heldPath, ec);
  ASSERT_FALSE(ec) << ec.message();

  EXPECT_THAT(platform::RemoveAbandonedTemporaries(Output()), ElementsAre(killed.string()));
  session.Options.OnProgress = [&](std::int64_t) {
    // The rebuild's own temporary file, complete and flushed, is held.
    EXPECT_THAT(platform::RemoveAbandonedTemporaries(Output()), IsEmpty());
    return true;
  };
  ASSERT_TRUE(Join());

  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(heldPath));
  for (const char* other : others) EXPECT_TRUE(fs::exists(Path(other))) << other;
  held.Close();
  fs::remove(heldPath);
}

}  // namespace

// The Windows stub's check against the checksum file, end to end under Wine:
// sets put together from the built stub with photos.sha256 beside them, the
// message boxes read through their text control, the files on disk and the
// end of the process checked.
#include <gtest/gtest.h>

#include "StubWineFixture.h"
#include "WinDriver.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "WinTestFiles.h"
#include "container/Checksums.h"
#include "container/SelfBuildHeader.h"
#include "platform/Hash.h"
#include "rebuild/Messages.h"

namespace {

namespace fs = std::filesystem;
using namespace windriver;
using wintest::Bytes;
using wintest::ReadFile;

using stubwine::FormClass;
using stubwine::StubPath;

std::string Sha256Of(const Bytes& bytes) {
  platform::Sha256 hash;
  hash.Update(bytes);
  std::error_code ec;
  const platform::Sha256::Digest digest = hash.Final(ec);
  EXPECT_FALSE(ec) << ec.message();
  return platform::HexOf(digest);
}

class StubWineChecksumTest : public stubwine::StubWineFixture {
 protected:
  StubWineChecksumTest() : StubWineFixture("C:\\e2esums") {}

  fs::path SumsPath() const { return Dir / "photos.sha256"; }

  // The self-build file (the built stub, the header, the first piece of
  // Original) and pieces piece files; with sums, photos.sha256 listing them
  // all and the rebuilt file, as selfbuild-make writes it.
  void Write(std::size_t size, int pieces, const char* title, bool deleteAfterBuild, bool sums) {
    Original = wintest::Pattern(size, 23);
    SelfBuildHeader header = wintest::MakeHeader("photos.bin", static_cast<std::int32_t>(size), title,
                                                 "Checked under Wine", OutDir().string());
    header.AutoBuild = AutoBuild ? 1 : 0;
    header.DeleteAfterBuild = deleteAfterBuild ? 1 : 0;
    const Bytes stub = ReadFile(StubPath());
    ASSERT_GT(stub.size(), 0u);
    const std::size_t share = Original.size() / static_cast<std::size_t>(pieces + 1);
    const Bytes first(Original.begin(), Original.begin() + static_cast<std::ptrdiff_t>(share));
    const Bytes headerBytes = wintest::HeaderBytes(header);
    const Bytes self = wintest::Concat({&stub, &headerBytes, &first});
    wintest::WriteFile(SelfPath(), self);
    std::string lines = checksums::Line(Sha256Of(self), "photos.exe");
    for (int n = 1; n <= pieces; ++n) {
      const auto from = Original.begin() + static_cast<std::ptrdiff_t>(share * static_cast<std::size_t>(n));
      const auto to = n == pieces ? Original.end() : from + static_cast<std::ptrdiff_t>(share);
      const Bytes piece(from, to);
      wintest::WriteFile(Piece(n), piece);
      lines += checksums::Line(Sha256Of(piece), Piece(n).filename().string());
    }
    lines += checksums::Line(Sha256Of(Original), "photos.bin");
    if (sums) wintest::WriteFile(SumsPath(), testfiles::ToBytes(lines));
  }

  bool AutoBuild = true;
};

std::string Verified(const char* sumsName) {
  return std::string(messages::FileRestored) + "\nChecked against " + sumsName + ".";
}

void Flip(const fs::path& path, std::size_t fromEnd) {
  Bytes bytes = ReadFile(path);
  bytes.at(bytes.size() - 1 - fromEnd) ^= std::byte{1};
  wintest::WriteFile(path, bytes);
}

// Each case a set of three pieces with Delete After Build on, rebuilt by
// itself: what the boxes say, how the program ends, whether the rebuilt file
// is there (and right) and whether the pieces went.
enum class Sums { Good, PieceChanged, FirstPieceChanged, OutputLineChanged, BrokenBuildUnchecked, BrokenNo, None };
struct SumsCase {
  const char* Name;
  Sums How;
  const char* Question;  // the question before the rebuild, or null
  std::string Message;   // the box after it (none when the question was answered No)
  int Status;            // -1: still running, ended with Exit (status 0)
  bool Placed;
  bool PiecesDeleted;
};

class StubWineChecksumCaseTest : public StubWineChecksumTest, public ::testing::WithParamInterface<SumsCase> {};

TEST_P(StubWineChecksumCaseTest, TheWindowChecksTheSet) {
  const SumsCase& c = GetParam();
  Write(300'000, 3, "Checked", true, c.How != Sums::None);
  if (c.How == Sums::PieceChanged) Flip(Piece(2), 100);
  if (c.How == Sums::FirstPieceChanged) Flip(SelfPath(), 0);
  if (c.How == Sums::OutputLineChanged) {
    // The pieces are right, but the line for the rebuilt file is another
    // set's: the file is not placed.
    std::string text;
    for (std::byte b : ReadFile(SumsPath())) text += static_cast<char>(b);
    const std::size_t line = text.rfind(checksums::Line(Sha256Of(Original), "photos.bin"));
    ASSERT_NE(line, std::string::npos);
    text[line] = text[line] == '0' ? '1' : '0';
    wintest::WriteFile(SumsPath(), testfiles::ToBytes(text));
  }
  if (c.How == Sums::BrokenBuildUnchecked || c.How == Sums::BrokenNo)
    wintest::WriteFile(SumsPath(), testfiles::ToBytes("SHA256 (photos.001) = 00\n"));
  const Bytes selfBefore = ReadFile(SelfPath());
  Start(SelfPath());
  HWND main = Window("Checked");
  if (c.Question) {
    const BoxText question = AnswerBox(c.How == Sums::BrokenNo ? Key{'N'} : EnterKey);
    EXPECT_EQ(question.Caption, "Checked");
    EXPECT_EQ(question.Message, c.Question);
  }
  if (!c.Message.empty()) {
    const BoxText box = AnswerBox();
    EXPECT_EQ(box.Caption, "Checked");
    EXPECT_TRUE(Begins(box.Message, c.Message));
  }
  if (c.Status < 0) {
    // Delete After Build acts once the box is closed.
    ASSERT_TRUE(app->WaitUntilIdle(main));
    ExpectStillRunning();
    ASSERT_TRUE(app->Press(main, {Alt('E')}));
    ExpectEnds(0);
  } else {
    ExpectEnds(static_cast<unsigned>(c.Status));
  }
  EXPECT_EQ(fs::exists(Output()), c.Placed);
  if (c.Placed) {
    EXPECT_TRUE(ReadFile(Output()) == Original) << "the rebuilt file differs";
  }
  EXPECT_TRUE(c.Placed || fs::is_empty(OutDir())) << "something incomplete was left";
  EXPECT_EQ(PieceFilesLeft(), c.PiecesDeleted ? 0 : 3);
  EXPECT_TRUE(ReadFile(SelfPath()) == selfBefore) << "the self-build file changed";
}

const char BrokenQuestion[] =
    "photos.sha256 is not a checksum file that can be read (line 1), so the pieces cannot be checked.\n"
    "Build the file without checking it";

INSTANTIATE_TEST_SUITE_P(
    Cases, StubWineChecksumCaseTest,
    ::testing::Values(
        SumsCase{"Good", Sums::Good, nullptr, Verified("photos.sha256"), -1, true, true},
        SumsCase{"PieceChanged", Sums::PieceChanged, nullptr,
                 "photos.002 does not match photos.sha256: get this piece again.", 1, false, false},
        SumsCase{"FirstPieceChanged", Sums::FirstPieceChanged, nullptr,
                 "photos.exe does not match photos.sha256: it may have been changed after photos.sha256 was written (signed, for example). Ask the sender for a new photos.sha256, or get this file again.", 1, false, false},
        SumsCase{"OutputLineChanged", Sums::OutputLineChanged, nullptr,
                 "The rebuilt photos.bin does not match photos.sha256: get the pieces and photos.sha256 again.", 1,
                 false, false},
        SumsCase{"BrokenBuildUnchecked", Sums::BrokenBuildUnchecked, BrokenQuestion,
                 std::string(messages::FileRestored), -1, true, false},
        SumsCase{"BrokenNo", Sums::BrokenNo, BrokenQuestion, "", -1, false, false},
        SumsCase{"NoChecksumFile", Sums::None, nullptr, std::string(messages::FileRestored), -1, true, true}),
    [](const auto& test) { return std::string(test.param.Name); });

// Started by its short 8.3 name, the stub goes by its long name: its
// pieces and its checksum file are found under that name, and a damaged
// piece is caught rather than rebuilt unchecked and deleted.
TEST_F(StubWineChecksumTest, StartedByItsShortNameTheSetIsStillChecked) {
  Write(300'000, 3, "Short", true, true);
  const std::string longStem = "Holiday Photos.";
  std::string sums;
  for (std::byte b : ReadFile(SumsPath())) sums += static_cast<char>(b);
  for (std::size_t at; (at = sums.find("  photos.")) != std::string::npos && sums.compare(at + 9, 3, "bin") != 0;)
    sums.replace(at + 2, 7, longStem);
  wintest::WriteFile(Dir / (longStem + "sha256"), testfiles::ToBytes(sums));
  fs::remove(SumsPath());
  fs::rename(SelfPath(), Dir / (longStem + "exe"));
  for (int n = 1; n <= 3; ++n) fs::rename(Piece(n), Dir / (longStem + "00" + std::to_string(n)));
  Flip(Dir / (longStem + "002"), 100);
  char shortPath[MAX_PATH];
  const DWORD length = ::GetShortPathNameA((Dir / (longStem + "exe")).string().c_str(), shortPath, sizeof shortPath);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, sizeof shortPath);
  ASSERT_NE(fs::path(shortPath).filename().string(), longStem + "exe") << "no short name here";

  Start(shortPath);
  EXPECT_EQ(AnswerBox().Message,
            "Holiday Photos.002 does not match Holiday Photos.sha256: get this piece again.\n"
            "Nothing was written under the name photos.bin.");
  ExpectEnds(1);
  EXPECT_FALSE(fs::exists(Output()));
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(fs::exists(Dir / (longStem + "00" + std::to_string(n)))) << n;
}

// A file that was there keeps its contents when a piece differs.
TEST_F(StubWineChecksumTest, AFileThatWasThereKeepsItsContents) {
  Write(200'000, 2, "Kept", false, true);
  Flip(Piece(1), 0);
  const Bytes before = testfiles::ToBytes("the file the user had");
  wintest::WriteFile(Output(), before);
  Start(SelfPath());
  Window("Kept");
  // Replaced only after Yes: replaced by nothing when a piece differs.
  EXPECT_TRUE(Begins(AnswerBox(Key{'Y'}).Message, "photos.bin already exists in "));
  EXPECT_EQ(AnswerBox().Message, "photos.001 does not match photos.sha256: get this piece again.\n"
                                 "Nothing was written under the name photos.bin.");
  ExpectEnds(1);
  EXPECT_TRUE(ReadFile(Output()) == before);
  EXPECT_EQ(wintest::EntriesIn(OutDir()), std::vector<std::string>{"photos.bin"});
}

// Stop behaves as in an unchecked rebuild: nothing placed, nothing deleted,
// and Build then checks the set afresh.
TEST_F(StubWineChecksumTest, StopThenBuildAgain) {
  AutoBuild = false;
  Write(300'000, 3, "Stop Me", true, true);
  HWND main = StartIdle("Stop Me");
  ASSERT_TRUE(main);
  // The rebuild that Enter starts meets Alt+S at its first pause.
  ASSERT_TRUE(QueueKeys(main, {EnterKey, Alt('S')}));
  EXPECT_TRUE(Begins(AnswerBox().Message, messages::Terminated));
  EXPECT_EQ(PieceFilesLeft(), 3) << "a stopped rebuild deletes nothing";
  ASSERT_TRUE(app->WaitUntilIdle(main));
  ASSERT_TRUE(app->Press(main, {Alt('B')}));
  EXPECT_TRUE(Begins(AnswerBox().Message, Verified("photos.sha256")));
  ASSERT_TRUE(app->WaitUntilIdle(main));  // the pieces go once the box is closed
  EXPECT_TRUE(ReadFile(Output()) == Original);
  EXPECT_EQ(PieceFilesLeft(), 0);
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds(0);
}

// A set made by selfbuild-make on Linux, which writes the checksum file with
// its own SHA-256: the stub's digests through CNG must agree with it.
TEST_F(StubWineChecksumTest, ASetMadeOnLinuxIsChecked) {
  const char* made = std::getenv("SELFBUILD_LINUX_MADE");
  if (!made || !*made) GTEST_SKIP() << "SELFBUILD_NATIVE_BIN was not given to CMake";
  for (const auto& entry : fs::directory_iterator(fs::path(made)))
    fs::copy_file(entry.path(), Dir / entry.path().filename());
  ASSERT_TRUE(fs::exists(SumsPath())) << "selfbuild-make wrote no checksum file";
  Original = ReadFile(Dir / "original.bin");
  fs::remove(Dir / "original.bin");
  HWND main = StartIdle("Made On Linux");
  ASSERT_TRUE(main);
  const std::string buildTo = OutDir().string();
  ::SendMessageA(ChildOf(main, "Edit"), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(buildTo.c_str()));
  ASSERT_TRUE(app->Press(main, {EnterKey}));
  EXPECT_TRUE(Begins(AnswerBox().Message, Verified("photos.sha256")));
  EXPECT_TRUE(ReadFile(Output()) == Original);
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds(0);
}

}  // namespace

// Not a test: the picture of the verified message for the documentation,
// taken at 96 dots per inch on the display the program runs on (see
// make-windows-screenshots.sh).
TEST_F(StubWineChecksumTest, DISABLED_Screenshots) {
  const char* folder = std::getenv("SELFBUILD_SCREENSHOTS");
  ASSERT_TRUE(folder && *folder) << "SELFBUILD_SCREENSHOTS names the folder for the pictures";
  const char* dpi = std::getenv("SELFBUILD_SCREENSHOTS_DPI");
  if (dpi && std::string(dpi) != "96") GTEST_SKIP() << "the picture is taken at 96 dots per inch only";
  // The density the stub reads when it starts, whatever a picture taken
  // before in this prefix left.
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              &key, nullptr),
            ERROR_SUCCESS);
  const DWORD logPixels = 96;
  const LONG set = ::RegSetValueExA(key, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&logPixels),
                                    sizeof logPixels);
  ::RegCloseKey(key);
  ASSERT_EQ(set, ERROR_SUCCESS);
  fs::remove_all(Dir);
  Dir = "C:\\Downloads";
  fs::create_directories(OutDir());
  Write(2'000'000, 3, "Holiday Photos", false, true);
  Start(SelfPath());
  HWND main = Window("Holiday Photos");
  HWND box = app->WaitForBox();
  ASSERT_TRUE(box);
  ASSERT_EQ(ReadBox(box).Message, Verified("photos.sha256"));
  RECT area{LONG_MAX, LONG_MAX, LONG_MIN, LONG_MIN};
  for (HWND window : {main, box}) {
    RECT r{};
    ASSERT_TRUE(::GetWindowRect(window, &r));
    area = {std::min(area.left, r.left), std::min(area.top, r.top), std::max(area.right, r.right),
            std::max(area.bottom, r.bottom)};
  }
  ::Sleep(500);  // let the last repaint reach the screen
  ASSERT_TRUE(SaveScreenImage(area, (fs::path(folder) / "windows-verified-message.bmp").string()));
  ASSERT_TRUE(app->Press(box, {EnterKey}));
  ASSERT_TRUE(app->Press(main, {Alt('E')}));
  ExpectEnds(0);

  // The message for a self-build file changed after its checksum file was
  // written (signed afterwards, say).
  fs::remove_all(OutDir());
  fs::create_directories(OutDir());
  Write(2'000'000, 3, "Holiday Photos", false, true);
  Flip(SelfPath(), 0);
  Start(SelfPath());
  main = Window("Holiday Photos");
  box = app->WaitForBox();
  ASSERT_TRUE(box);
  RECT shown{};
  ASSERT_TRUE(::GetWindowRect(box, &shown));
  ::Sleep(500);
  ASSERT_TRUE(SaveScreenImage(shown, (fs::path(folder) / "windows-changed-message.bmp").string()));
  ASSERT_TRUE(app->Press(box, {EnterKey}));
  ExpectEnds(1);
}

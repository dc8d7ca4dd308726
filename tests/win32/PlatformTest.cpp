// The Win32 platform layer: 64-bit positions, sharing modes, the file and
// folder tests with Windows path spellings, folder creation level by level.
#include <gtest/gtest.h>

#include "WinTestFiles.h"
#include "WinFiles.h"
#include "container/PieceNames.h"
#include "platform/Platform.h"

namespace {

using wintest::Bytes;
using wintest::Pattern;
using wintest::ReadFile;
using wintest::WriteFile;

using PlatformTest = wintest::TempDirTest;

TEST_F(PlatformTest, PositionsPastFourGigabytesKeepTheirHighWord) {
  std::error_code ec;
  platform::File file = platform::File::Create(P("big"), ec);
  ASSERT_FALSE(ec) << ec.message();
  const std::int64_t distant = (std::int64_t{5} << 32) + 12345;
  ASSERT_FALSE(file.Seek(distant));
  EXPECT_EQ(file.Position(ec), distant);
  EXPECT_FALSE(ec);
  // A low word of all ones is also the call's failure value.
  const std::int64_t allOnes = (std::int64_t{1} << 32) + 0xFFFFFFFF;
  ASSERT_FALSE(file.Seek(allOnes));
  EXPECT_EQ(file.Position(ec), allOnes);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(file.Seek(-1)) << "a position before the start is refused";
}

TEST_F(PlatformTest, ReadStopsAtTheEndAndKeepsWhatArrived) {
  const Bytes content = Pattern(100'000, 7);
  WriteFile(Path("data"), content);
  std::error_code ec;
  platform::File file = platform::File::OpenRead(P("data"), platform::Sharing::None, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(file.Length(ec), 100'000);
  ASSERT_FALSE(file.Seek(99'000));
  Bytes buffer(5000);
  EXPECT_EQ(file.Read(buffer.data(), buffer.size(), ec), 1000u);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 1000, content.begin() + 99'000));
  EXPECT_EQ(file.Position(ec), 100'000);
  EXPECT_EQ(file.Read(buffer.data(), buffer.size(), ec), 0u);
}

TEST_F(PlatformTest, CreateTruncatesAndWritesEverything) {
  WriteFile(Path("out"), Pattern(50'000, 1));
  std::error_code ec;
  platform::File file = platform::File::Create(P("out"), ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(file.Length(ec), 0);
  const Bytes content = Pattern(3'000'000, 2);
  EXPECT_FALSE(file.Write(content.data(), content.size()));
  file.Close();
  EXPECT_EQ(ReadFile(Path("out")), content);
}

TEST_F(PlatformTest, MissingFilesAndFoldersDoNotOpen) {
  std::filesystem::create_directory(Path("folder"));
  std::error_code ec;
  for (const char* name : {"missing", "folder"}) {
    platform::File file = platform::File::OpenRead(P(name), platform::Sharing::Read, ec);
    EXPECT_TRUE(ec) << name;
    EXPECT_FALSE(file.IsOpen()) << name;
  }
  platform::File file = platform::File::Create(P("folder"), ec);
  EXPECT_TRUE(ec) << "a folder is not replaced by a file";
}

// What an open of ours meets when another handle holds the file already.
struct SharingCase {
  const char* Name;
  DWORD OtherAccess;
  DWORD OtherShare;
  platform::Sharing Ours;
  bool Opens;
};

class SharingTest : public PlatformTest, public ::testing::WithParamInterface<SharingCase> {};

TEST_P(SharingTest, OpenReadHonoursTheOtherHandle) {
  const SharingCase& c = GetParam();
  WriteFile(Path("piece"), Pattern(10));
  HeldFile other(P("piece"), c.OtherAccess, c.OtherShare);
  ASSERT_TRUE(other.Valid());
  std::error_code ec;
  platform::File file = platform::File::OpenRead(P("piece"), c.Ours, ec);
  EXPECT_EQ(file.IsOpen(), c.Opens);
  if (!c.Opens) {
    EXPECT_EQ(ec.value(), ERROR_SHARING_VIOLATION);
  }
}

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

INSTANTIATE_TEST_SUITE_P(
    Cases, SharingTest,
    ::testing::Values(
        // The self-build file: others may read it too, but not write it.
        SharingCase{"SelfWithOtherReader", GENERIC_READ, ShareAll, platform::Sharing::Read, true},
        SharingCase{"SelfWithOtherWriter", GENERIC_WRITE, ShareAll, platform::Sharing::Read, false},
        SharingCase{"SelfWhenOtherSharesNoWrite", GENERIC_READ, FILE_SHARE_READ, platform::Sharing::Read, true},
        // A piece: read by nobody else.
        SharingCase{"PieceWithOtherReader", GENERIC_READ, ShareAll, platform::Sharing::None, false},
        SharingCase{"PieceWithOtherWriter", GENERIC_WRITE, ShareAll, platform::Sharing::None, false}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(PlatformTest, OurHandlesKeepOthersOut) {
  WriteFile(Path("self"), Pattern(10));
  std::error_code ec;
  {
    platform::File self = platform::File::OpenRead(P("self"), platform::Sharing::Read, ec);
    ASSERT_FALSE(ec);
    EXPECT_TRUE(HeldFile(P("self"), GENERIC_READ, ShareAll).Valid());
    EXPECT_FALSE(HeldFile(P("self"), GENERIC_WRITE, ShareAll).Valid());
    EXPECT_FALSE(HeldFile(P("self"), DELETE, ShareAll).Valid());
  }
  {
    platform::File output = platform::File::Create(P("output"), ec);
    ASSERT_FALSE(ec);
    EXPECT_FALSE(HeldFile(P("output"), GENERIC_READ, ShareAll).Valid());
    EXPECT_FALSE(platform::File::OpenRead(P("output"), platform::Sharing::None, ec).IsOpen());
    EXPECT_FALSE(platform::File::Create(P("output"), ec).IsOpen());
    // Asking for its identity touches no data, so sharing does not stand in the way.
    EXPECT_TRUE(platform::IdOf(P("output")).Valid);
  }
  {
    platform::File piece = platform::File::OpenRead(P("self"), platform::Sharing::None, ec);
    ASSERT_FALSE(ec);
    EXPECT_FALSE(HeldFile(P("self"), GENERIC_READ, ShareAll).Valid());
  }
}

TEST_F(PlatformTest, FileExistsFindsFilesOnly) {
  WriteFile(Path("piece.001"), Pattern(1));
  std::filesystem::create_directory(Path("folder.002"));
  struct Case {
    std::string Path;
    bool Exists;
  } cases[] = {
      {P("piece.001"), true},
      {P("PIECE.001"), true},  // names are not case-sensitive
      {P("piece.003"), false},
      {P("folder.002"), false},
      {P("piece.001") + "\\", false},
      // Patterns would match piece.001; no file is called that.
      {P("piece.00?"), false},
      {P("piece.*"), false},
      {P("piece<001"), false},
      {P("piece.00>"), false},
      {"\\\\?\\" + P("piece.001"), true},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::FileExists(c.Path), c.Exists) << c.Path;
}

TEST_F(PlatformTest, FolderExistsTakesDriveRootsAndTrailingSeparators) {
  WriteFile(Path("file"), Pattern(1));
  std::filesystem::create_directory(Path("folder"));
  struct Case {
    std::string Path;
    bool Exists;
  } cases[] = {
      {P("folder"), true},
      {P("folder") + "\\", true},
      {P("folder") + "/", true},
      {"C:\\", true},
      {"C:", true},  // the current folder of drive C:
      {P("file"), false},
      {P("missing"), false},
      {"Q:\\", false},  // no such drive
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::FolderExists(c.Path), c.Exists) << c.Path;
}

// CreateFolders, from the text as typed to the folders made.
struct FolderCase {
  const char* Name;
  const char* Typed;   // "@" stands for the test folder
  const char* Expect;  // a folder that must exist afterwards, "@" as above
};

class CreateFoldersTest : public PlatformTest, public ::testing::WithParamInterface<FolderCase> {
 protected:
  std::string Expand(std::string_view text) const {
    std::string out;
    for (char c : text) out += c == '@' ? Dir.string() : std::string(1, c);
    return out;
  }
};

TEST_P(CreateFoldersTest, CreatesEveryMissingLevel) {
  const FolderCase& c = GetParam();
  // Relative paths are taken from the current folder.
  ASSERT_TRUE(::SetCurrentDirectoryA(Dir.string().c_str()));
  platform::CreateFolders(Expand(c.Typed));
  EXPECT_TRUE(platform::FolderExists(Expand(c.Expect))) << Expand(c.Typed);
  ::SetCurrentDirectoryA("C:\\");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CreateFoldersTest,
    ::testing::Values(FolderCase{"ThreeLevels", "@\\a\\b\\c", "@\\a\\b\\c"},
                      FolderCase{"TrailingBackslash", "@\\a\\b\\", "@\\a\\b"},
                      FolderCase{"ForwardSlashes", "@/a/b", "@\\a\\b"},
                      FolderCase{"DoubledSeparators", "@\\a\\\\b", "@\\a\\b"},
                      FolderCase{"Relative", "a\\b", "@\\a\\b"},
                      FolderCase{"DriveRelative", "C:a\\b", "@\\a\\b"},
                      FolderCase{"ExtendedLength", "\\\\?\\@\\a\\b", "@\\a\\b"},
                      FolderCase{"Existing", "@", "@"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST_F(PlatformTest, CreateFoldersStopsAtALevelInTheWay) {
  WriteFile(Path("file"), Pattern(1));
  platform::CreateFolders(P("made\\file"));  // "made" is new, beside the file
  platform::CreateFolders(P("file\\below\\deeper"));
  EXPECT_TRUE(platform::FolderExists(P("made\\file")));
  EXPECT_FALSE(platform::FolderExists(P("file\\below")));
  EXPECT_TRUE(platform::FileExists(P("file")));
  // A missing drive: nothing to create, nothing to report.
  platform::CreateFolders("Q:\\Out\\Deeper");
  EXPECT_FALSE(platform::FolderExists("Q:\\Out"));
}

TEST_F(PlatformTest, RemoveFileLeavesReadOnlyAndOpenFiles) {
  for (const char* name : {"plain", "readonly", "open"}) WriteFile(Path(name), Pattern(1));
  ASSERT_TRUE(::SetFileAttributesA(P("readonly").c_str(), FILE_ATTRIBUTE_READONLY));
  HeldFile open(P("open"), GENERIC_READ, FILE_SHARE_READ);
  EXPECT_TRUE(platform::RemoveFile(P("plain")));
  EXPECT_FALSE(platform::RemoveFile(P("readonly")));
  EXPECT_FALSE(platform::RemoveFile(P("open")));
  EXPECT_FALSE(platform::RemoveFile(P("plain")));
  EXPECT_FALSE(platform::FileExists(P("plain")));
  EXPECT_TRUE(platform::FileExists(P("readonly")));
  EXPECT_TRUE(platform::FileExists(P("open")));
  ::SetFileAttributesA(P("readonly").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(PlatformTest, IdentityIgnoresSpelling) {
  WriteFile(Path("one"), Pattern(1));
  WriteFile(Path("two"), Pattern(1));
  const platform::FileId one = platform::IdOf(P("one"));
  ASSERT_TRUE(one.Valid);
  EXPECT_EQ(platform::IdOf(P("ONE")), one);
  EXPECT_EQ(platform::IdOf(Dir.string() + "\\.\\x\\..\\one"), one);
  EXPECT_EQ(platform::IdOf(Dir.string() + "/one"), one);
  EXPECT_NE(platform::IdOf(P("two")), one);
  EXPECT_FALSE(platform::IdOf(P("missing")).Valid);
  std::error_code ec;
  platform::File file = platform::File::OpenRead(P("one"), platform::Sharing::None, ec);
  EXPECT_EQ(file.Id(), one);
}

TEST(PlatformPaths, OwnPathAndTempFolder) {
  const std::string own = platform::OwnPath();
  EXPECT_TRUE(platform::FileExists(own)) << own;
  EXPECT_EQ(own.substr(1, 2), ":\\") << own;
  const std::string temp = platform::TempFolderPath();
  ASSERT_FALSE(temp.empty());
  EXPECT_EQ(temp.back(), '\\');
  EXPECT_TRUE(platform::FolderExists(temp)) << temp;
}

TEST(PlatformPaths, PieceNamesStopAtBackslashAndColon) {
  const auto stops = platform::NativePathRules.ExtensionStops;
  struct Case {
    const char* Self;
    const char* Piece;
  } cases[] = {
      {"C:\\Downloads\\photos.exe", "C:\\Downloads\\photos.002"},
      {"C:\\Down.loads\\photos", "C:\\Down.loads\\photos.002"},
      {"C:photos", "C:photos.002"},
      {"C:\\Downloads\\photos.tar.exe", "C:\\Downloads\\photos.tar.002"},
  };
  for (const auto& c : cases) EXPECT_EQ(PieceFileName(c.Self, 2, stops), c.Piece) << c.Self;
}

}  // namespace

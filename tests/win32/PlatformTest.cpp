// The Win32 platform layer: 64-bit positions, sharing modes, the file and
// folder tests with Windows path spellings, folder creation level by level,
// the output's temporary file and its move into place, short names, and
// paths longer than the plain calls take.
#include <gtest/gtest.h>

#include "WinTestFiles.h"
#include "WinFiles.h"

#include <aclapi.h>
#include <sddl.h>

#include "container/PieceNames.h"
#include "platform/Platform.h"

namespace {

using wintest::Bytes;
using wintest::Pattern;
using wintest::ReadFile;
using wintest::WriteFile;

class PlatformTest : public wintest::TempDirTest {
 protected:
  // A new file to write to, beside the name given; path receives its path.
  platform::File NewFile(const std::string& beside, std::string& path) {
    std::error_code ec;
    platform::File file = platform::File::CreateTemporary(beside, path, ec);
    EXPECT_FALSE(ec) << ec.message();
    return file;
  }
};

TEST_F(PlatformTest, PositionsPastFourGigabytesKeepTheirHighWord) {
  std::error_code ec;
  std::string path;
  platform::File file = NewFile(P("big"), path);
  ASSERT_TRUE(file.IsOpen());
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

TEST_F(PlatformTest, ATemporaryFileIsNewAndTakesEverythingWritten) {
  WriteFile(Path("out"), Pattern(50'000, 1));
  std::error_code ec;
  std::string path;
  platform::File file = NewFile(P("out"), path);
  ASSERT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Length(ec), 0);
  const Bytes content = Pattern(3'000'000, 2);
  EXPECT_FALSE(file.Write(content.data(), content.size()));
  file.Close();
  EXPECT_EQ(ReadFile(path), content);
  EXPECT_EQ(ReadFile(Path("out")), Pattern(50'000, 1));
}

TEST_F(PlatformTest, MissingFilesAndFoldersDoNotOpen) {
  std::filesystem::create_directory(Path("folder"));
  std::error_code ec;
  for (const char* name : {"missing", "folder"}) {
    platform::File file = platform::File::OpenRead(P(name), platform::Sharing::Read, ec);
    EXPECT_TRUE(ec) << name;
    EXPECT_FALSE(file.IsOpen()) << name;
  }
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
    std::string path;
    platform::File output = NewFile(P("output"), path);
    ASSERT_TRUE(output.IsOpen());
    EXPECT_FALSE(HeldFile(path, GENERIC_READ, ShareAll).Valid());
    EXPECT_FALSE(platform::File::OpenRead(path, platform::Sharing::None, ec).IsOpen());
    EXPECT_EQ(platform::RemoveFile(path), std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
    // Asking for its identity touches no data, so sharing does not stand in the way.
    EXPECT_TRUE(platform::IdOf(path).Valid);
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

// The Build To text as one full path: what the system makes of it, so that
// the folder checked is the one written to.
TEST_F(PlatformTest, FullPathResolvesAsTheSystemDoes) {
  std::filesystem::create_directory(Path("folder"));
  ASSERT_TRUE(::SetCurrentDirectoryA(P("folder").c_str()));
  const std::string drive = Dir.string().substr(0, 2);  // C:
  struct Case {
    std::string Typed;
    std::string Full;
  } cases[] = {
      {drive, P("folder")},  // the drive's current folder, not its root
      {drive + "\\", drive + "\\"},
      {"sub", P("folder\\sub")},
      {"..\\other\\", P("other\\")},
      {Dir.string() + "/a/./b/../c", P("a\\c")},
      {"", ""},
  };
  // A folder may come with a closing separator or without (Wine adds one
  // to a drive's current folder); both name it.
  auto folder = [](std::string path) {
    if (path.size() > 3 && path.back() == '\\') path.pop_back();
    return path;
  };
  for (const auto& c : cases) EXPECT_EQ(folder(platform::FullPath(c.Typed)), folder(c.Full)) << c.Typed;
  ::SetCurrentDirectoryA("C:\\");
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
  EXPECT_FALSE(platform::CreateFolders(Expand(c.Typed)));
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
  EXPECT_FALSE(platform::CreateFolders(P("made\\file")));  // "made" is new, beside the file
  // The level in the way gives the system's reason, not just a failure.
  const std::error_code inTheWay = platform::CreateFolders(P("file\\below\\deeper"));
  EXPECT_TRUE(inTheWay);
  EXPECT_FALSE(inTheWay.message().empty());
  EXPECT_TRUE(platform::FolderExists(P("made\\file")));
  EXPECT_FALSE(platform::FolderExists(P("file\\below")));
  EXPECT_TRUE(platform::FileExists(P("file")));
  // A missing drive: nothing to create, and the reason.
  EXPECT_TRUE(platform::CreateFolders("Q:\\Out\\Deeper"));
  EXPECT_FALSE(platform::FolderExists("Q:\\Out"));
}

// Where the system cannot answer a query, the caller learns why; a missing
// entry is an answer, and an error only where an identity is asked for.
TEST_F(PlatformTest, QueriesKeepTheSystemsReason) {
  WriteFile(Path("file"), Pattern(1));
  const auto error = [](DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); };
  const std::error_code none;
  struct Case {
    std::string Path;
    bool Exists;             // FileExists' answer
    std::error_code Reason;  // FileExists' and FolderExists' reason
    std::error_code Id;      // IdOf's reason
  } cases[] = {
      {P("file"), true, none, none},
      {P("missing"), false, none, error(ERROR_FILE_NOT_FOUND)},
      {P("missing\\below"), false, none, error(ERROR_PATH_NOT_FOUND)},
      // No file name holds a wildcard: a pattern would find other files.
      {P("fi*"), false, error(ERROR_INVALID_NAME), error(ERROR_INVALID_NAME)},
  };
  for (const Case& c : cases) {
    std::error_code ec = error(ERROR_GEN_FAILURE);  // a reason left over from before must not stay
    EXPECT_EQ(platform::FileExists(c.Path, ec), c.Exists) << c.Path;
    EXPECT_EQ(ec, c.Reason) << c.Path << ": " << ec.message();
    ec = error(ERROR_GEN_FAILURE);
    EXPECT_FALSE(platform::FolderExists(c.Path, ec)) << c.Path;
    EXPECT_EQ(ec, c.Reason) << c.Path << ": " << ec.message();
    ec = error(ERROR_GEN_FAILURE);
    EXPECT_EQ(platform::IdOf(c.Path, ec).Valid, !c.Id) << c.Path;
    EXPECT_EQ(ec, c.Id) << c.Path << ": " << ec.message();
  }
  std::error_code ec;
  EXPECT_FALSE(platform::OwnPath(ec).empty());
  EXPECT_FALSE(ec) << ec.message();
}

// Actions that fail return the system's reason.
TEST_F(PlatformTest, RemovingAFolderSaysWhyItCannot) {
  std::filesystem::create_directory(Path("folder"));
  EXPECT_EQ(platform::RemoveFile(P("folder")), std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
  EXPECT_TRUE(platform::FolderExists(P("folder")));
}

TEST_F(PlatformTest, RemoveFileLeavesReadOnlyAndOpenFiles) {
  for (const char* name : {"plain", "readonly", "open"}) WriteFile(Path(name), Pattern(1));
  ASSERT_TRUE(::SetFileAttributesA(P("readonly").c_str(), FILE_ATTRIBUTE_READONLY));
  HeldFile open(P("open"), GENERIC_READ, FILE_SHARE_READ);
  EXPECT_FALSE(platform::RemoveFile(P("plain")));
  EXPECT_EQ(platform::RemoveFile(P("readonly")), std::error_code(ERROR_ACCESS_DENIED, std::system_category()));
  EXPECT_EQ(platform::RemoveFile(P("open")), std::error_code(ERROR_SHARING_VIOLATION, std::system_category()));
  EXPECT_EQ(platform::RemoveFile(P("plain")), std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()));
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

// The access list of a file as the system reports it, entry by entry: who
// (a SID in text) and what.
std::vector<std::pair<std::string, ACCESS_MASK>> AccessOf(const std::string& path) {
  std::vector<std::pair<std::string, ACCESS_MASK>> entries;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "no security information for " << path;
    return entries;
  }
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!::GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    char* sid = nullptr;
    ::ConvertSidToStringSidA(&allowed->SidStart, &sid);
    entries.emplace_back(sid ? sid : "?", allowed->Mask);
    ::LocalFree(sid);
  }
  ::LocalFree(descriptor);
  return entries;
}

std::string CurrentUserSid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buffer[256] = {};
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
  ::CloseHandle(token);
  char* sid = nullptr;
  ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid);
  std::string text = sid ? sid : "";
  ::LocalFree(sid);
  return text;
}

TEST_F(PlatformTest, TemporaryFileIsNewAndBesideTheOutput) {
  WriteFile(Path("photos.bin"), Pattern(10, 5));
  std::error_code ec;
  std::string first, second;
  platform::File one = platform::File::CreateTemporary(P("photos.bin"), first, ec);
  ASSERT_FALSE(ec) << ec.message();
  platform::File two = platform::File::CreateTemporary(P("photos.bin"), second, ec);
  ASSERT_FALSE(ec) << ec.message();
  for (const std::string& temp : {first, second}) {
    EXPECT_EQ(std::filesystem::path(temp).parent_path(), Dir) << temp;
    EXPECT_NE(std::filesystem::path(temp).filename().string().find("photos.bin"), std::string::npos) << temp;
    EXPECT_TRUE(platform::FileExists(temp)) << temp;
  }
  EXPECT_NE(first, second);
  EXPECT_EQ(one.Length(ec), 0);
  // No sharing: nobody else reads or writes it meanwhile.
  EXPECT_FALSE(HeldFile(first, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE).Valid());
  EXPECT_EQ(ReadFile(Path("photos.bin")), Pattern(10, 5)) << "the output's file is not touched";

  // A drive-relative output: the temporary file is in the same folder.
  ASSERT_TRUE(::SetCurrentDirectoryA(Dir.string().c_str()));
  std::string relative;
  platform::File three = platform::File::CreateTemporary(Dir.string().substr(0, 2) + "photos.bin", relative, ec);
  ::SetCurrentDirectoryA("C:\\");
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(relative.substr(0, 3), Dir.string().substr(0, 2) + ".");
  three.Close();
  EXPECT_TRUE(platform::FileExists(Dir.string() + "\\" + relative.substr(2))) << relative;
}

// A temporary file is hidden while it is written and shown once finished;
// a leftover that no process holds is removed by the next run of that
// name, one that a run holds open is not.
TEST_F(PlatformTest, TemporaryFilesAreHiddenAndLeftoversRemoved) {
  std::error_code ec;
  std::string held, finished;
  platform::File one = platform::File::CreateTemporary(P("photos.bin"), held, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_NE(::GetFileAttributesA(held.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u) << held;
  platform::File two = platform::File::CreateTemporary(P("photos.bin"), finished, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_FALSE(two.GrantDefaultAccess());
  two.Close();
  // Under its final name (Wine shows every name that starts with a dot as
  // hidden, so the file is looked at there).
  ASSERT_FALSE(platform::MoveIntoPlace(finished, P("shown.bin"), false));
  EXPECT_EQ(::GetFileAttributesA(P("shown.bin").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  // A second finished file left under its temporary name.
  platform::File three = platform::File::CreateTemporary(P("photos.bin"), finished, ec);
  ASSERT_FALSE(ec) << ec.message();
  three.Close();

  // Hidden, as this program makes its temporary files (and as Wine shows
  // every name that starts with a dot): another program's file of that
  // name, not hidden, would stay on Windows.
  WriteFile(Path(".photos.bin.k1ll3d00.part"), Pattern(10));
  ::SetFileAttributesA(P(".photos.bin.k1ll3d00.part").c_str(), FILE_ATTRIBUTE_HIDDEN);
  WriteFile(Path(".photos.bin.NOTOURS.part"), Pattern(10));
  const std::vector<std::string> removed = platform::RemoveAbandonedTemporaries(P("photos.bin"));
  EXPECT_TRUE(platform::FileExists(held)) << "held by a run";
  EXPECT_FALSE(platform::FileExists(P(".photos.bin.k1ll3d00.part")));
  EXPECT_TRUE(platform::FileExists(P(".photos.bin.NOTOURS.part")));
  EXPECT_EQ(removed.size(), 2u);  // the leftover and the closed one
  one.Close();
}

TEST_F(PlatformTest, TemporaryFileInAMissingFolderFails) {
  std::error_code ec;
  std::string temp = "left over";
  platform::File file = platform::File::CreateTemporary(P("missing\\photos.bin"), temp, ec);
  EXPECT_TRUE(ec);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_TRUE(temp.empty());
}

// The temporary file is for its owner alone until it is complete; then it
// takes the access that the folder gives every new file. (Wine keeps no
// access lists: it reports what the Unix mode bits allow, which is what
// this checks there.)
TEST_F(PlatformTest, TemporaryFileIsTheOwnersUntilAccessIsGranted) {
  WriteFile(Path("ordinary"), Pattern(1));  // what a new file in this folder gets
  const auto ordinary = AccessOf(P("ordinary"));
  const std::string user = CurrentUserSid();
  ASSERT_FALSE(user.empty());
  std::error_code ec;
  std::string temp;
  platform::File file = platform::File::CreateTemporary(P("photos.bin"), temp, ec);
  ASSERT_FALSE(ec) << ec.message();
  const auto owner = AccessOf(temp);
  ASSERT_FALSE(owner.empty());
  for (const auto& [sid, mask] : owner) {
    EXPECT_TRUE(sid == user || sid == "S-1-5-18") << sid << " may use the file";  // the user, or the system itself
  }
  EXPECT_NE(owner, ordinary) << "nobody else may read a new file here: the test shows nothing";
  EXPECT_FALSE(file.GrantDefaultAccess()) << "granted through the open handle";
  EXPECT_EQ(AccessOf(temp), ordinary);
  // Still writable through the same handle, and the move keeps the access.
  EXPECT_FALSE(file.Write("data", 4));
  EXPECT_FALSE(file.CloseChecked());
  ASSERT_FALSE(platform::MoveIntoPlace(temp, P("photos.bin"), false));
  EXPECT_EQ(AccessOf(P("photos.bin")), ordinary);
}

TEST_F(PlatformTest, SyncReserveAndCheckedClose) {
  std::error_code ec;
  std::string temp;
  platform::File file = platform::File::CreateTemporary(P("out"), temp, ec);
  ASSERT_FALSE(ec);
  const std::error_code reserved = file.Reserve(1 << 20);
  EXPECT_TRUE(!reserved || reserved == std::errc::not_supported) << reserved.message();
  EXPECT_EQ(file.Length(ec), 0) << "reserving space does not lengthen the file";
  EXPECT_FALSE(file.Write("abc", 3));
  EXPECT_FALSE(file.Sync());
  EXPECT_FALSE(file.CloseChecked());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.CloseChecked()) << "closing a closed file is no error";
  EXPECT_EQ(ReadFile(temp), (Bytes{std::byte{'a'}, std::byte{'b'}, std::byte{'c'}}));
}

TEST_F(PlatformTest, TruncateCutsAndExtendsAndKeepsThePosition) {
  std::error_code ec;
  std::string path;
  platform::File file = NewFile(P("out"), path);
  ASSERT_TRUE(file.IsOpen());
  const Bytes content = Pattern(1000, 3);
  ASSERT_FALSE(file.Write(content.data(), content.size()));
  ASSERT_FALSE(file.Truncate(300));
  EXPECT_EQ(file.Length(ec), 300);
  EXPECT_EQ(file.Position(ec), 1000);
  ASSERT_FALSE(file.Seek(300));
  ASSERT_FALSE(file.Truncate(500));
  EXPECT_EQ(file.Position(ec), 300);
  file.Close();
  Bytes expected(content.begin(), content.begin() + 300);
  expected.resize(500, std::byte{0});
  EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(PlatformTest, MoveReplacesOnlyWhenAsked) {
  WriteFile(Path("new"), Pattern(10, 1));
  WriteFile(Path("old"), Pattern(20, 2));
  EXPECT_EQ(platform::MoveIntoPlace(P("new"), P("old"), false), std::errc::file_exists);
  EXPECT_EQ(ReadFile(Path("new")), Pattern(10, 1));
  EXPECT_EQ(ReadFile(Path("old")), Pattern(20, 2));
  // Names differ in case only: the same entry on this system.
  EXPECT_EQ(platform::MoveIntoPlace(P("new"), P("OLD"), false), std::errc::file_exists);

  EXPECT_FALSE(platform::MoveIntoPlace(P("new"), P("old"), true));
  EXPECT_FALSE(std::filesystem::exists(Path("new")));
  EXPECT_EQ(ReadFile(Path("old")), Pattern(10, 1));

  EXPECT_FALSE(platform::MoveIntoPlace(P("old"), P("free"), false));
  EXPECT_EQ(ReadFile(Path("free")), Pattern(10, 1));
  EXPECT_TRUE(platform::MoveIntoPlace(P("gone"), P("other"), true)) << "nothing to move";

  // A folder of that name is never replaced by a file.
  std::filesystem::create_directory(Path("folder"));
  EXPECT_TRUE(platform::MoveIntoPlace(P("free"), P("folder"), true));
  EXPECT_TRUE(platform::FolderExists(P("folder")));
  EXPECT_EQ(ReadFile(Path("free")), Pattern(10, 1));
}

TEST_F(PlatformTest, EntryKinds) {
  WriteFile(Path("file"), Pattern(1));
  std::filesystem::create_directory(Path("folder"));
  struct Case {
    std::string Path;
    platform::EntryKind Kind;
  } cases[] = {
      {P("file"), platform::EntryKind::File},
      {P("FILE"), platform::EntryKind::File},
      {P("missing"), platform::EntryKind::Missing},
      {P("missing\\below"), platform::EntryKind::Missing},
      {P("folder"), platform::EntryKind::Other},
      {P("NUL"), platform::EntryKind::Other},
      {P("com1"), platform::EntryKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::EntryAt(c.Path), c.Kind) << c.Path;
  // A symbolic link is what it is, wherever it leads. (Wine makes links
  // that its own calls then cannot find: nothing to check there.)
  const bool linked =
      ::CreateSymbolicLinkA(P("link").c_str(), P("file").c_str(), 0) ||
      ::CreateSymbolicLinkA(P("link").c_str(), P("file").c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  if (linked && ::GetFileAttributesA(P("link").c_str()) != INVALID_FILE_ATTRIBUTES) {
    EXPECT_EQ(platform::EntryAt(P("link")), platform::EntryKind::Other);
  }
}

// A short 8.3 alias names the file with the long name: writing under the
// alias would replace that file.
TEST_F(PlatformTest, ShortAliasNamesAnotherFile) {
  WriteFile(Path("Important Long Name.txt"), Pattern(1));
  char alias[MAX_PATH] = {};
  const DWORD n = ::GetShortPathNameA(P("Important Long Name.txt").c_str(), alias, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string shortName = std::filesystem::path(alias).filename().string();
  ASSERT_NE(shortName, "Important Long Name.txt") << "the file system gives no short names";
  EXPECT_TRUE(platform::FileExists(P(shortName))) << shortName;
  struct Case {
    std::string Path;
    bool Other;
  } cases[] = {
      {P(shortName), true},
      {P("Important Long Name.txt"), false},
      {P("IMPORTANT LONG NAME.TXT"), false},  // the same name
      {P("Important Long Name.txt."), true},  // the system drops the dot
      {P("missing.txt"), false},
      {P("Important*"), false},  // a pattern is no name
  };
  for (const auto& c : cases) EXPECT_EQ(platform::NamesOtherFile(c.Path), c.Other) << c.Path;
}

// Folders and files deeper than the plain calls reach: every call works on
// them, as long as the system has the long path.
TEST_F(PlatformTest, PathsLongerThanMaxPath) {
  std::string deep = Dir.string();
  while (deep.size() < 300) deep += "\\a folder with a long name";
  platform::CreateFolders(deep);
  ASSERT_TRUE(platform::FolderExists(deep)) << deep.size();
  ASSERT_TRUE(platform::FolderExists(deep + "\\"));
  const std::string output = deep + "\\photos.bin";
  ASSERT_GT(output.size(), std::size_t{MAX_PATH});
  EXPECT_EQ(platform::EntryAt(output), platform::EntryKind::Missing);

  std::error_code ec;
  std::string temp;
  platform::File file = platform::File::CreateTemporary(output, temp, ec);
  ASSERT_FALSE(ec) << ec.message();
  const Bytes content = Pattern(5000, 8);
  EXPECT_FALSE(file.Write(content.data(), content.size()));
  EXPECT_FALSE(file.GrantDefaultAccess());
  EXPECT_FALSE(file.CloseChecked());
  EXPECT_FALSE(platform::MoveIntoPlace(temp, output, false));
  EXPECT_TRUE(platform::FileExists(output));
  EXPECT_FALSE(platform::FileExists(temp));
  EXPECT_EQ(platform::EntryAt(output), platform::EntryKind::File);
  EXPECT_FALSE(platform::NamesOtherFile(output));
  EXPECT_TRUE(platform::IdOf(output).Valid);

  platform::File read = platform::File::OpenRead(output, platform::Sharing::Read, ec);
  ASSERT_FALSE(ec) << ec.message();
  Bytes back(content.size());
  EXPECT_EQ(read.Read(back.data(), back.size(), ec), content.size());
  EXPECT_EQ(back, content);
  read.Close();
  // Also as a path relative to the current folder, and spelled with slashes.
  std::string slashed = output;
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  EXPECT_TRUE(platform::FileExists(slashed));
  ASSERT_TRUE(::SetCurrentDirectoryA(Dir.string().c_str()));
  EXPECT_TRUE(platform::FileExists(output.substr(Dir.string().size() + 1)));
  ::SetCurrentDirectoryA("C:\\");

  std::string made;
  NewFile(deep + "\\made", made).Close();
  EXPECT_FALSE(platform::RemoveFile(made));
  EXPECT_FALSE(platform::RemoveFile(output));
  EXPECT_FALSE(platform::FileExists(output));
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

// Both slashes end a folder, and so does the colon of a drive prefix.
// Messages name a folder as FolderNamed does: "." for the current one; a
// drive's root and its current folder keep what tells them apart.
TEST(PlatformPaths, SplitAtEitherSlashAndADrivePrefix) {
  struct Case {
    std::string_view Path;
    std::string_view Folder;
    std::string_view Name;
    std::string_view Named;
    std::string_view NamedWithoutSeparator;
  };
  const Case cases[] = {
      {"C:\\Downloads\\photos.exe", "C:\\Downloads\\", "photos.exe", "C:\\Downloads\\", "C:\\Downloads"},
      {"C:/Downloads/photos.exe", "C:/Downloads/", "photos.exe", "C:/Downloads/", "C:/Downloads"},
      {"C:\\photos.exe", "C:\\", "photos.exe", "C:\\", "C:\\"},
      {"C:photos.exe", "C:", "photos.exe", "C:", "C:"},
      {"\\\\server\\share\\photos.exe", "\\\\server\\share\\", "photos.exe", "\\\\server\\share\\",
       "\\\\server\\share"},
      {"photos.exe", "", "photos.exe", ".", "."},
      {"Downloads\\", "Downloads\\", "", "Downloads\\", "Downloads"},
      {"\\photos.exe", "\\", "photos.exe", "\\", "\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FolderOf(c.Path), c.Folder) << c.Path;
    EXPECT_EQ(platform::FileNameOf(c.Path), c.Name) << c.Path;
    EXPECT_EQ(platform::FolderNamed(c.Path), c.Named) << c.Path;
    EXPECT_EQ(platform::FolderNamed(c.Path, false), c.NamedWithoutSeparator) << c.Path;
    if (!c.Folder.empty()) {
      EXPECT_EQ(platform::Joined(c.Folder, c.Name), c.Path) << c.Path;
    }
  }
  EXPECT_EQ(platform::Joined("C:\\Downloads", "photos.002"), "C:\\Downloads\\photos.002");
  EXPECT_EQ(platform::Joined("", "photos.002"), "photos.002");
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

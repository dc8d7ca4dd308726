// The POSIX platform layer: file and folder tests, folder creation, file
// identities, the own path, the temporary folder and the File class.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <optional>

#include "RefusedCalls.h"
#include "RootPower.h"
#include "TestFiles.h"
#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;
using testfiles::Bytes;

class PlatformTest : public testfiles::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    fs::create_directory(Path("folder"));
    testfiles::WriteFile(Path("file"), testfiles::Pattern(100, 1));
    fs::create_symlink(Path("file"), Path("link-to-file"));
    fs::create_symlink(Path("folder"), Path("link-to-folder"));
    fs::create_symlink(Path("gone"), Path("dangling"));
  }
  std::string P(std::string_view name) const { return Path(name).string(); }
  // A new file to write to, beside the name given; path receives its path.
  platform::File NewFile(std::string_view beside, std::string& path) {
    std::error_code ec;
    platform::File file = platform::File::CreateTemporary(P(beside), path, ec);
    EXPECT_FALSE(ec) << ec.message();
    return file;
  }
};

TEST_F(PlatformTest, FileExistsAndFolderExists) {
  struct Case {
    std::string Path;
    bool File;
    bool Folder;
  };
  const Case cases[] = {
      {P("file"), true, false},
      {P("folder"), false, true},
      {P("folder/"), false, true},
      {P("folder/."), false, true},
      {P("missing"), false, false},
      {P("file/"), false, false},
      {P("file/x"), false, false},
      {P("link-to-file"), true, false},
      {P("link-to-folder"), false, true},
      {P("dangling"), false, false},
      {"", false, false},
      {"/", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FileExists(c.Path), c.File) << c.Path;
    EXPECT_EQ(platform::FolderExists(c.Path), c.Folder) << c.Path;
  }
}

TEST_F(PlatformTest, CreateFoldersMakesEveryMissingLevelAndPassesOverWhatItCannot) {
  struct Case {
    std::string Path;
    std::vector<std::string> Made;  // folders that exist afterwards, below the test folder
  };
  const Case cases[] = {
      {P("a/b/c"), {"a", "a/b", "a/b/c"}},
      {P("d/e/"), {"d", "d/e"}},
      {P("f//g"), {"f", "f/g"}},
      {P("folder/h"), {"folder/h"}},
      {P("file/i"), {}},
      {P("link-to-folder/j"), {"folder/j"}},
      {P("k/") + std::string(300, 'x') + "/l", {"k"}},
  };
  for (const Case& c : cases) {
    const auto before = testfiles::SnapshotTree(Dir);
    platform::CreateFolders(c.Path);
    std::vector<std::string> made;
    for (const auto& [path, what] : testfiles::SnapshotTree(Dir))
      if (what == "folder" && !before.contains(path)) made.push_back(path);
    EXPECT_EQ(made, c.Made) << c.Path;
  }
}

// Where the system cannot answer a query, the caller learns why. The tests
// run as root, who may search any folder: a path that goes on through a
// file, a name longer than a folder entry takes and a loop of links stand in
// for a folder that may not be searched. A missing entry is an answer to
// the existence queries, and an error only where an identity is asked for.
TEST_F(PlatformTest, QueriesKeepTheSystemsReason) {
  fs::create_symlink(Path("loop"), Path("loop"));
  const std::string tooLong = P(std::string(300, 'x'));
  const std::error_code none;
  const auto error = [](std::errc e) { return std::make_error_code(e); };
  struct Case {
    std::string Path;
    platform::EntryKind Kind;
    std::error_code Entry;   // EntryAt's reason (links not followed)
    std::error_code Exists;  // FileExists' and FolderExists' reason (links followed)
    std::error_code Id;      // IdOf's reason
  };
  const Case cases[] = {
      {P("file"), platform::EntryKind::File, none, none, none},
      {P("missing"), platform::EntryKind::Missing, none, none, error(std::errc::no_such_file_or_directory)},
      {P("missing/x"), platform::EntryKind::Missing, none, none, error(std::errc::no_such_file_or_directory)},
      {P("file/x"), platform::EntryKind::Other, error(std::errc::not_a_directory), none,
       error(std::errc::not_a_directory)},
      {tooLong, platform::EntryKind::Other, error(std::errc::filename_too_long), error(std::errc::filename_too_long),
       error(std::errc::filename_too_long)},
      {P("loop"), platform::EntryKind::Other, none, error(std::errc::too_many_symbolic_link_levels),
       error(std::errc::too_many_symbolic_link_levels)},
      {P("loop/x"), platform::EntryKind::Other, error(std::errc::too_many_symbolic_link_levels),
       error(std::errc::too_many_symbolic_link_levels), error(std::errc::too_many_symbolic_link_levels)},
  };
  for (const Case& c : cases) {
    const std::string name = c.Path.substr(P("").size());
    std::error_code ec = error(std::errc::io_error);  // a reason left over from before must not stay
    EXPECT_EQ(platform::EntryAt(c.Path, ec), c.Kind) << name;
    EXPECT_EQ(ec, c.Entry) << name << ": " << ec.message();
    ec = error(std::errc::io_error);
    EXPECT_EQ(platform::FileExists(c.Path, ec), c.Kind == platform::EntryKind::File) << name;
    EXPECT_EQ(ec, c.Exists) << name << ": " << ec.message();
    ec = error(std::errc::io_error);
    EXPECT_FALSE(platform::FolderExists(c.Path, ec)) << name;
    EXPECT_EQ(ec, c.Exists) << name << ": " << ec.message();
    ec = error(std::errc::io_error);
    EXPECT_EQ(platform::IdOf(c.Path, ec).Valid, !c.Id) << name;
    EXPECT_EQ(ec, c.Id) << name << ": " << ec.message();
  }
}

// Actions that fail return the system's reason, whatever the path is in the
// way with.
TEST_F(PlatformTest, ActionsReturnTheSystemsReason) {
  const std::string tooLong(300, 'x');
  struct Case {
    const char* What;
    std::function<std::error_code()> Act;
    std::errc Expected;
  };
  const Case cases[] = {
      {"folders through a file", [&] { return platform::CreateFolders(P("file/below/deeper")); },
       std::errc::not_a_directory},
      {"a folder where a file is", [&] { return platform::CreateFolders(P("file")); }, std::errc::not_a_directory},
      {"a folder name too long", [&] { return platform::CreateFolders(P(tooLong + "/below")); },
       std::errc::filename_too_long},
      {"removing a folder", [&] { return platform::RemoveFile(P("folder")); }, std::errc::is_a_directory},
      {"removing what is not there", [&] { return platform::RemoveFile(P("missing")); },
       std::errc::no_such_file_or_directory},
      {"removing through a file", [&] { return platform::RemoveFile(P("file/x")); }, std::errc::not_a_directory},
  };
  for (const Case& c : cases) {
    const std::error_code ec = c.Act();
    EXPECT_EQ(ec, c.Expected) << c.What << ": " << ec.message();
  }
  EXPECT_TRUE(fs::is_directory(Path("folder")));
  EXPECT_EQ(testfiles::ReadFile(Path("file")), testfiles::Pattern(100, 1));
}

TEST_F(PlatformTest, IdOfNamesTheFileWhateverThePathSpelling) {
  fs::create_hard_link(Path("file"), Path("hard-link"));
  testfiles::WriteFile(Path("other"), testfiles::Pattern(100, 1));
  const platform::FileId id = platform::IdOf(P("file"));
  ASSERT_TRUE(id.Valid);
  EXPECT_EQ(platform::IdOf(P("folder/../file")), id);
  EXPECT_EQ(platform::IdOf(P("link-to-file")), id);
  EXPECT_EQ(platform::IdOf(P("hard-link")), id);
  EXPECT_NE(platform::IdOf(P("other")), id);
  EXPECT_FALSE(platform::IdOf(P("missing")).Valid);
  EXPECT_FALSE(platform::IdOf(P("dangling")).Valid);

  std::error_code ec;
  platform::File open = platform::File::OpenRead(P("link-to-file"), platform::Sharing::None, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(open.Id(ec), id);
  EXPECT_FALSE(ec) << ec.message();
  // A file that is not open has no identity, and says why.
  open.Close();
  EXPECT_FALSE(open.Id(ec).Valid);
  EXPECT_EQ(ec, std::errc::bad_file_descriptor) << ec.message();
}

// Messages name a folder as FolderNamed does: "." for the current one, with
// or without the closing separator, the root kept whole.
TEST(PlatformPathsTest, SplitAndJoinAtSlashesOnly) {
  struct Case {
    std::string_view Path;
    std::string_view Folder;
    std::string_view Name;
    std::string_view Named;
    std::string_view NamedWithoutSeparator;
  };
  const Case cases[] = {
      {"dir/name.bin", "dir/", "name.bin", "dir/", "dir"},
      {"/name", "/", "name", "/", "/"},
      {"name", "", "name", ".", "."},
      {"a/b/", "a/b/", "", "a/b/", "a/b"},
      {"", "", "", ".", "."},
      {"dir\\name", "", "dir\\name", ".", "."},
      {"C:name", "", "C:name", ".", "."},
      {"a//b", "a//", "b", "a//", "a/"},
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
  EXPECT_EQ(platform::Joined("dir", "name"), "dir/name");
  EXPECT_EQ(platform::Joined("", "name"), "name");
  EXPECT_EQ(platform::Joined("/", "name"), "/name");
}

TEST(PlatformOwnPathTest, IsTheAbsolutePathOfThisProgram) {
  const std::string own = platform::OwnPath();
  ASSERT_FALSE(own.empty());
  EXPECT_TRUE(fs::path(own).is_absolute());
  EXPECT_TRUE(platform::FileExists(own));
  EXPECT_EQ(fs::path(own).filename(), "PlatformTest");
}

TEST(PlatformTempFolderTest, FollowsTmpdirAndEndsInASeparator) {
  const char* saved = std::getenv("TMPDIR");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  struct Case {
    std::optional<std::string> Tmpdir;
    std::string Expected;
  };
  const Case cases[] = {
      {std::nullopt, "/tmp/"}, {"", "/tmp/"}, {"/var/tmp", "/var/tmp/"}, {"/var/tmp/", "/var/tmp/"}, {"/", "/"},
  };
  for (const Case& c : cases) {
    if (c.Tmpdir)
      ::setenv("TMPDIR", c.Tmpdir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ec = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(platform::TempFolderPath(ec), c.Expected) << c.Tmpdir.value_or("(unset)");
    EXPECT_FALSE(ec) << ec.message();
  }
  if (previous)
    ::setenv("TMPDIR", previous->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

// The temporary file is a new, empty file of its own in the final name's
// folder, whatever has the final name: what a link there leads to, or
// would lead to, is neither written nor made.
TEST_F(PlatformTest, ATemporaryFileIsNewAndNeverReachedThroughTheFinalName) {
  for (const char* name : {"file", "link-to-file", "dangling", "missing"}) {
    std::string path;
    std::error_code ec;
    platform::File out = NewFile(name, path);
    ASSERT_TRUE(out.IsOpen()) << name;
    EXPECT_EQ(out.Length(ec), 0) << name;
    EXPECT_EQ(fs::path(path).parent_path(), Dir) << name;
    EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular) << name;
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
    EXPECT_FALSE(out.Write("new", 3));
  }
  EXPECT_EQ(testfiles::ReadFile(Path("file")), testfiles::Pattern(100, 1));
  EXPECT_FALSE(fs::exists(Path("gone")));
  EXPECT_FALSE(fs::exists(Path("missing")));
}

TEST_F(PlatformTest, ReadStopsAtTheEndAndKeepsWhatArrived) {
  const Bytes content = testfiles::Pattern(100, 1);
  std::error_code ec;
  platform::File in = platform::File::OpenRead(P("file"), platform::Sharing::Read, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(in.Length(ec), 100);
  ASSERT_FALSE(in.Seek(60));
  Bytes buffer(50, std::byte{0xEE});
  EXPECT_EQ(in.Read(buffer.data(), buffer.size(), ec), 40u);
  EXPECT_FALSE(ec);
  EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 40, content.begin() + 60));
  EXPECT_EQ(buffer[40], std::byte{0xEE});
  EXPECT_EQ(in.Position(ec), 100);
  // Past the end: no error, nothing arrives.
  ASSERT_FALSE(in.Seek(500));
  EXPECT_EQ(in.Read(buffer.data(), buffer.size(), ec), 0u);
  EXPECT_FALSE(ec);

  platform::File missing = platform::File::OpenRead(P("missing"), platform::Sharing::Read, ec);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
}

TEST_F(PlatformTest, AFolderDoesNotOpenAsAFile) {
  // It must not read as an empty file wherever a folder's length is 0.
  for (const char* folder : {"folder", "link-to-folder"}) {
    std::error_code ec;
    platform::File in = platform::File::OpenRead(P(folder), platform::Sharing::None, ec);
    EXPECT_FALSE(in.IsOpen()) << folder;
    EXPECT_EQ(ec, std::errc::is_a_directory) << folder;
  }
}

TEST_F(PlatformTest, AWriteCutShortByTheFileSizeLimitIsAnError) {
  // The limit lets the first write() through in part and refuses the next
  // one: Write must go on after the short write and then report the refusal.
  std::string limitedPath;
  platform::File out = NewFile("limited", limitedPath);
  ASSERT_TRUE(out.IsOpen());
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Bytes data = testfiles::Pattern(5000, 3);
  const std::error_code written = out.Write(data.data(), data.size());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_EQ(written, std::errc::file_too_large);
  out.Close();
  EXPECT_EQ(testfiles::ReadFile(limitedPath), Bytes(data.begin(), data.begin() + 1000));
}

// A folder its user may write in but not read (a drop box, mode 0300): the
// move is made, and a move that was made is never reported as failed, or a
// caller would call a file that is in place lost.
TEST_F(PlatformTest, AMoveIntoAFolderThatCannotBeReadIsMadeAndSaysSo) {
  const fs::path drop = Path("drop");
  fs::create_directory(drop);
  testfiles::WriteFile(drop / "new", testfiles::Pattern(30, 4));
  testfiles::WriteFile(drop / "newer", testfiles::Pattern(40, 5));
  testfiles::WriteFile(drop / "final", testfiles::Pattern(20, 6));
  fs::permissions(Dir, fs::perms::all);
  ASSERT_EQ(::chown(drop.c_str(), 65534, 65534), 0);
  fs::permissions(drop, fs::perms::owner_write | fs::perms::owner_exec);
  std::error_code replaced, added;
  {
    testfiles::WithoutRootPower user;
    if (!user.Active()) GTEST_SKIP() << "cannot give up root's right to read any folder";
    replaced = platform::MoveIntoPlace((drop / "new").string(), (drop / "final").string(), true);
    added = platform::MoveIntoPlace((drop / "newer").string(), (drop / "added").string(), false);
  }
  fs::permissions(drop, fs::perms::owner_all);
  EXPECT_FALSE(replaced) << replaced.message();
  EXPECT_FALSE(added) << added.message();
  EXPECT_FALSE(fs::exists(drop / "new"));
  EXPECT_FALSE(fs::exists(drop / "newer"));
  EXPECT_EQ(testfiles::ReadFile(drop / "final"), testfiles::Pattern(30, 4));
  EXPECT_EQ(testfiles::ReadFile(drop / "added"), testfiles::Pattern(40, 5));
}

// The temporary name is made from the final one; a final name as long as
// the file system takes still gets one, in the same folder.
TEST_F(PlatformTest, ATemporaryFileBesideTheLongestNameThereIs) {
  const std::string finalPath = P(std::string(255, 'n'));
  std::string tempPath;
  std::error_code ec;
  platform::File temporary = platform::File::CreateTemporary(finalPath, tempPath, ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(fs::path(tempPath).parent_path(), Dir);
  ASSERT_FALSE(temporary.Write("x", 1));
  temporary.Close();
  ASSERT_FALSE(platform::MoveIntoPlace(tempPath, finalPath, false));
  EXPECT_EQ(testfiles::ReadFile(finalPath), testfiles::ToBytes("x"));
}

// Reserving sets space aside and nothing else: the file keeps its length
// (a rebuild stopped early must not look full-sized with zeros), and where
// the file system cannot reserve, nothing is written in its place (the C
// library would fill the file itself, writing everything twice).
TEST_F(PlatformTest, ReserveKeepsTheLengthAndNeverWritesInstead) {
  std::error_code ec;
  std::string path;
  platform::File file = NewFile("reserved", path);
  ASSERT_TRUE(file.IsOpen());
  ASSERT_FALSE(file.Write("abc", 3));
  EXPECT_FALSE(file.Reserve(1 << 20));
  EXPECT_EQ(file.Length(ec), 3);

  const int refused = testfiles::RunWithCallsRefused({{SYS_fallocate, EOPNOTSUPP}}, [&] {
    std::error_code lengthError;
    return file.Reserve(2 << 20) == std::errc::not_supported && file.Length(lengthError) == 3 ? 0 : 1;
  });
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(file.Length(ec), 3);
}

}  // namespace

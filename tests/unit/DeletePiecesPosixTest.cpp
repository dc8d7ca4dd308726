// Deleting the piece files of a complete rebuild where one cannot be deleted
// (a read-only folder, for a user other than root): the walk goes on, and
// the piece that stays comes back with the system's reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "DeletePiecesFixture.h"
#include "RootPower.h"

namespace {

namespace fs = std::filesystem;

TEST_F(DeletePiecesTest, AFileThatCannotBeDeletedDoesNotStopTheWalk) {
  fs::create_directory(Path("locked"));
  testfiles::WriteFile(Path("locked/Photos.002"), testfiles::ToBytes("locked"));
  fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(Dir, fs::perms::all);
  session.UsedPieces = {P("Photos.001"), P("locked/Photos.002"), P("Photos.003")};
  DeletionLists lists;
  {
    testfiles::WithoutRootPower user;
    if (!user.Active()) GTEST_SKIP() << "cannot give up root's right to delete in a read-only folder";
    if (::faccessat(AT_FDCWD, Dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      GTEST_SKIP() << "the temporary folder is closed to other users";
    DeletePieces(session, &lists);
  }
  EXPECT_EQ(lists.Deleted, (std::vector<std::string>{P("Photos.001"), P("Photos.003")}));
  ASSERT_EQ(lists.Kept.size(), 1u);
  EXPECT_EQ(lists.Kept[0].Path, P("locked/Photos.002"));
  EXPECT_EQ(lists.Kept[0].Error, std::errc::permission_denied) << lists.Kept[0].Error.message();
  EXPECT_FALSE(fs::exists(Path("Photos.001")));
  EXPECT_TRUE(fs::exists(Path("locked/Photos.002")));
  EXPECT_FALSE(fs::exists(Path("Photos.003")));
  fs::permissions(Path("locked"), fs::perms::owner_all, fs::perm_options::add);
}

}  // namespace

// Deleting the piece files of a complete rebuild: every listed file that is
// still there, never the self-build file or the rebuilt file, never a folder.
#include <gtest/gtest.h>

#include "DeletePiecesFixture.h"

namespace {

namespace fs = std::filesystem;

TEST_F(DeletePiecesTest, AnEmptyListDeletesNothing) {
  const auto before = testfiles::SnapshotTree(Dir);
  DeletePieces(session);
  EXPECT_TRUE(testfiles::SnapshotTree(Dir) == before);
}

TEST_F(DeletePiecesTest, DeletesTheListedFilesAndNothingElse) {
  fs::remove(Path("Photos.003"));  // removed by someone else after the rebuild
  fs::create_directory(Path("folder.005"));
  session.UsedPieces = {P("Photos.001"),
                        P("Photos.002"),
                        P("Photos.002"),  // one file picked for two missing pieces
                        P("Photos.003"),
                        P("elsewhere/picked.bin"),
                        "",  // a cancelled request
                        P("folder.005"),
                        session.SelfPath,    // picked for a missing piece
                        session.OutputPath,  // picked for a missing piece
                        P("./Photos.exe"),   // the same, spelled otherwise
                        P("Photos.004")};
  const std::vector<std::string> listed = session.UsedPieces;

  DeletePieces(session);

  EXPECT_EQ(Files(), (std::vector<std::string>{"Photos.exe", "out/Photos.zip"}));
  EXPECT_TRUE(fs::is_directory(Path("folder.005")));
  EXPECT_EQ(testfiles::ReadFile(session.SelfPath), testfiles::ToBytes("Photos.exe"));
  EXPECT_EQ(session.UsedPieces, listed);

  // A second walk finds every file gone and does nothing.
  const auto after = testfiles::SnapshotTree(Dir);
  DeletePieces(session);
  EXPECT_TRUE(testfiles::SnapshotTree(Dir) == after);
}

}  // namespace

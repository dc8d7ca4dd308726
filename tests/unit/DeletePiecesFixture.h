// The fixture of the tests of deleting the piece files of a complete
// rebuild: a self-build file, its rebuilt file in out/, four piece files and
// a file picked from elsewhere, each holding its own name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "TestFiles.h"
#include "rebuild/Rebuild.h"

class DeletePiecesTest : public testfiles::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    session.SelfPath = Path("Photos.exe").string();
    session.OutputPath = Path("out/Photos.zip").string();
    std::filesystem::create_directories(Path("out"));
    std::filesystem::create_directories(Path("elsewhere"));
    for (const char* name : {"Photos.exe", "out/Photos.zip", "Photos.001", "Photos.002", "Photos.003",
                             "Photos.004", "elsewhere/picked.bin"})
      testfiles::WriteFile(Path(name), testfiles::ToBytes(name));
  }
  std::string P(std::string_view name) const { return Path(name).string(); }
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& [path, what] : testfiles::SnapshotTree(Dir))
      if (what != "folder") files.push_back(path);
    return files;
  }

  RebuildSession session;
};

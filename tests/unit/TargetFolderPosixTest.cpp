// The output path formed from the Build To folder and the header's file name,
// by the POSIX rules: a '/' between them, and names that would leave the folder refused.
#include <gtest/gtest.h>

#include <string_view>

#include "rebuild/Rebuild.h"

namespace {

TEST(FormOutputPathTest, JoinsTheFolderAndAPlainFileName) {
  struct Case {
    std::string_view BuildTo;
    std::string_view FileName;
    std::string_view Expected;
  };
  const Case cases[] = {
      {"/out", "Photos.zip", "/out/Photos.zip"},
      {"/out/", "Photos.zip", "/out/Photos.zip"},
      {"/", "a", "/a"},
      {"rel/dir", "x.bin", "rel/dir/x.bin"},
      {"/out//", "x", "/out//x"},
      {"/out", "CON", "/out/CON"},  // a device name only on Windows
      // Names that would leave the folder, or name none, are refused.
      {"/out", "", ""},
      {"/out", ".", ""},
      {"/out", "..", ""},
      {"/out", "../escape.bin", ""},
      {"/out", "sub/x.bin", ""},
      {"/out", "/etc/passwd", ""},
      {"/out", "back\\slash", ""},
      {"/out", "bell\a", ""},
      {"/out", "photo\xE2\x80\xAEgpj.exe", ""},
      // No folder names neither the root nor the current folder.
      {"", "x.bin", ""},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormOutputPath(c.BuildTo, c.FileName), c.Expected) << c.BuildTo << " + " << c.FileName;
}

}  // namespace

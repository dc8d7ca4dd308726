// Test support for the Windows tests.
#include "WinTestFiles.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include <process.h>
#include "WinFiles.h"


namespace wintest {

std::filesystem::path BesideThisProgram(std::string_view name) {
  char own[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  return std::filesystem::path(own).parent_path() / name;
}

std::vector<std::string> EntriesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void TempDirTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  Dir = std::filesystem::temp_directory_path() / ("selfbuild-" + std::to_string(::_getpid()) + "-" + name);
  std::filesystem::remove_all(Dir);
  std::filesystem::create_directories(Dir);
}

void TempDirTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(Dir, ec);
}

}  // namespace wintest

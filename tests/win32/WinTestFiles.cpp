// Test support for the Windows tests.
#include "WinTestFiles.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "WinFiles.h"


namespace wintest {

std::filesystem::path BesideThisProgram(std::string_view name) {
  // Taken from the running executable's path, so the current folder does not matter.
  char own[MAX_PATH] = {};
  ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  return std::filesystem::path(own).parent_path() / name;
}

std::vector<std::string> EntriesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  // Subfolders are listed by name but not entered; a missing folder throws.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // The iteration order is unspecified, so sorting is what lets lists be compared.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace wintest

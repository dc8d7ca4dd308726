// Loads the DLL named on the command line the ordinary way and tells where
// it came from: exit status 0 when from this program's own folder (a planted
// copy won), 1 when from elsewhere, 2 when it did not load.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <filesystem>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HMODULE module = ::LoadLibraryA(argv[1]);
  if (!module) return 2;
  char loaded[MAX_PATH] = {};
  char own[MAX_PATH] = {};
  ::GetModuleFileNameA(module, loaded, MAX_PATH);
  ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  const auto folder = [](const char* path) { return std::filesystem::path(path).parent_path(); };
  return std::filesystem::equivalent(folder(loaded), folder(own)) ? 0 : 1;
}

// The Windows stub's entry point. Without arguments it rebuilds in its
// window. Built with its options (SELFBUILD_STUB_OPTIONS), it takes with
// arguments selfbuild-join's options for its own file, as the Linux stub
// does, and writes to the console it was started from; otherwise it takes
// no arguments.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/Platform.h"
#include "stub/StubLength.h"
#include "stub/StubOptions.h"
#include "ui/CheckedBuild.h"
#include "ui/Startup.h"

#if SELFBUILD_STUB_OPTIONS
namespace {

// The C runtime's reading of the command line into arguments (msvcrt
// exports it; the runtime's start-up code, which the stub leaves out,
// would call it).
struct CrtStartupInfo {
  int NewMode;
};
extern "C" __declspec(dllimport) int __cdecl __getmainargs(int* argc, char*** argv, char*** env, int wildcards,
                                                            CrtStartupInfo* info);

// A windowed program gets no console of its own: its output goes to the
// console of the program that started it (a command prompt), where there is
// one. Output the caller redirected to a file or a pipe stays there.
void UseParentConsole() {
  if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
  for (const DWORD id : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE})
    if (::GetFileType(::GetStdHandle(id)) == FILE_TYPE_UNKNOWN)
      ::SetStdHandle(id, ::CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
}

}  // namespace
#endif

int main() {
#if SELFBUILD_STUB_OPTIONS
  int argc = 0;
  char** argv = nullptr;
  char** env = nullptr;
  CrtStartupInfo info{0};
  if (__getmainargs(&argc, &argv, &env, 0, &info) == 0 && argc > 1) {
    UseParentConsole();
    return stuboptions::Run(argc, argv, platform::OwnPath(), StubLength());
  }
#endif
  auto app = gui::OpenNativeApplication();
  // Windows always has a desktop to open windows on.
  if (!app) return 1;
  return RunSelfBuild(*app, {platform::OwnPath(), StubLength(), &ChecksumCheckInOneThread});
}

// Running a command on a file through cmd.exe.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "platform/Command.h"

namespace platform {

int RunCommandOnFile(const std::string& command, const std::string& file, std::error_code& ec) {
  ec.clear();
  auto lastError = [&ec] {
    ec.assign(static_cast<int>(::GetLastError()), std::system_category());
    return -1;
  };
  // The child inherits the variable; the name never enters the command line.
  // Paths are text of the ANSI code page throughout the program.
  if (!::SetEnvironmentVariableA("SELFBUILD_FILE", file.c_str())) return lastError();
  char system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryA(system, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return lastError();
  const std::string shell = std::string(system, length) + "\\cmd.exe";
  // /s: the text between the first and the last quote is run as it is.
  const std::string line = "cmd.exe /d /s /c \"" + command + "\"";
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  // The command writes where this program writes, and opens no console
  // window of its own where this program has none.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError})
    if (handle && handle != INVALID_HANDLE_VALUE) ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  const DWORD window = ::GetConsoleWindow() ? 0 : CREATE_NO_WINDOW;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA(shell.c_str(), writable.data(), nullptr, nullptr, TRUE, window, nullptr, nullptr, &startup,
                        &process))
    return lastError();
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  const BOOL got = ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  if (!got) return lastError();
  return static_cast<int>(status);
}

}  // namespace platform

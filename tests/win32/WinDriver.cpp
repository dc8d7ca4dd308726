// Driving a running stub from another Windows process.
#include "WinDriver.h"

#include <tlhelp32.h>

#include <fstream>

namespace windriver {

// The condition is tested before the clock, so it runs at least once even with a zero timeout.
// Between tests the thread sleeps 20 ms, and time spent inside the condition counts too, so a slow
// condition can overrun the limit.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    ::Sleep(20);
  }
}

std::string ClassOf(HWND window) {
  // Zeroed so that a failed call, for example on a window just destroyed, gives an empty name.
  char name[256] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

// Uses messages with a 5 second limit each, so a hung window cannot block the caller for good.
// Failure returns an empty string, which looks the same as a window without text.
std::string TextOf(HWND window) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutA(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length)) return {};
  // WM_GETTEXT counts the terminator in the buffer size but not in its result: for "OK" the length
  // is 2, the buffer 3 and the copied count 2, so the resize below drops the terminator.
  std::string text(length + 1, '\0');
  DWORD_PTR copied = 0;
  if (!::SendMessageTimeoutA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL,
                             5000, &copied))
    return {};
  text.resize(copied);
  return text;
}

namespace {

struct Search {
  DWORD ProcessId;
  std::vector<HWND> Found;
};

BOOL CALLBACK CollectTopLevel(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  if (owner == search.ProcessId && ::IsWindowVisible(window)) search.Found.push_back(window);
  // TRUE keeps the enumeration going; FALSE would end it at this window.
  return TRUE;
}

BOOL CALLBACK CollectChild(HWND window, LPARAM data) {
  reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
  return TRUE;
}

}  // namespace

std::vector<HWND> WindowsOf(DWORD processId) {
  Search search{processId, {}};
  ::EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

// EnumChildWindows also descends into children of children, so nested controls are in the list.
std::vector<HWND> ChildrenOf(HWND window) {
  std::vector<HWND> children;
  ::EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// The class is compared without regard to case, the text exactly, including any "&" that marks a
// shortcut. A null text accepts the first child of the class.
HWND ChildOf(HWND window, const char* className, const char* text) {
  for (HWND child : ChildrenOf(window)) {
    if (::lstrcmpiA(ClassOf(child).c_str(), className) != 0) continue;
    if (!text || TextOf(child) == text) return child;
  }
  return nullptr;
}

namespace {

// ANSI text as the *A calls would pass it on.
std::wstring Widen(const std::string& text) {
  // One wide unit per byte is room enough; multi-byte characters need fewer, so the string is cut
  // to the converted length afterwards.
  std::wstring wide(text.size(), L'\0');
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                      static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return wide;
}

}  // namespace

Program::Program(const std::string& path, const std::string& arguments, const std::string& folder) {
  // The wide call: the program's path may be longer than the ANSI call takes.
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  const std::wstring program = Widen(path);
  // The quotes keep a path with spaces together as the first argument. CreateProcessW may write to
  // this buffer, so it has to be a modifiable string.
  std::wstring commandLine = L"\"" + program + L"\"";
  if (!arguments.empty()) commandLine += L" " + Widen(arguments);
  const std::wstring in = Widen(folder);
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        in.empty() ? nullptr : in.c_str(), &startup, &Process))
    Process = {};
}

// A zeroed Process marks a failed start and leaves nothing to close. A program still running is
// ended with exit code 99 and waited for, since termination only completes some time after the
// call.
Program::~Program() {
  if (!Process.hProcess) return;
  if (::WaitForSingleObject(Process.hProcess, 0) == WAIT_TIMEOUT) {
    ::TerminateProcess(Process.hProcess, 99);
    ::WaitForSingleObject(Process.hProcess, 5000);
  }
  ::CloseHandle(Process.hThread);
  ::CloseHandle(Process.hProcess);
}

// Lists the windows afresh on each poll, as the wanted one may appear late. Unlike ChildOf, the
// class must match in case as well. Returns null when the wait runs out.
HWND Program::WaitForWindow(const char* className, const char* caption) {
  HWND found = nullptr;
  WaitFor([&] {
    for (HWND window : WindowsOf(Process.dwProcessId)) {
      if (ClassOf(window) != className) continue;
      if (caption && TextOf(window) != caption) continue;
      found = window;
      return true;
    }
    return false;
  });
  return found;
}

HWND Program::WaitForBox() {
  HWND found = nullptr;
  WaitFor([&] {
    for (HWND window : WindowsOf(Process.dwProcessId)) {
      // Dialog class alone would match other dialogs too; the child with this id is the one
      // ReadBox takes the message from.
      if (ClassOf(window) == "#32770" && ::GetDlgItem(window, 0xFFFF)) {
        found = window;
        return true;
      }
    }
    return false;
  });
  return found;
}

// A window that is merely hidden counts as gone.
bool Program::WaitUntilGone(HWND window) {
  return WaitFor([&] { return !::IsWindow(window) || !::IsWindowVisible(window); });
}

bool Program::Press(HWND window, std::initializer_list<Key> keys) {
  // Only a top-level window can be in the foreground, so a control is first traced to its root.
  // SendInput feeds whichever window has the foreground, hence the wait before typing.
  HWND root = ::GetAncestor(window, GA_ROOT);
  ::SetForegroundWindow(root);
  if (!WaitFor([&] { return ::GetForegroundWindow() == root; }, 5s)) return false;
  return Type(keys);
}

bool Program::Type(std::initializer_list<Key> keys) {
  for (const Key& key : keys) {
    std::vector<INPUT> inputs;
    // With Alt a key makes four events: Alt down, key down, key up, Alt up; without it, two. They
    // go out in one SendInput call so that other input cannot fall between them.
    auto add = [&](WORD code, bool up) {
      INPUT input{};
      input.type = INPUT_KEYBOARD;
      input.ki.wVk = code;
      input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
      inputs.push_back(input);
    };
    if (key.Alt) add(VK_MENU, false);
    add(key.Code, false);
    add(key.Code, true);
    if (key.Alt) add(VK_MENU, true);
    if (::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT)) != inputs.size()) return false;
  }
  return true;
}

// WM_NULL does nothing, but its answer shows that the window's thread is handling messages again.
bool Program::WaitUntilIdle(HWND window) {
  DWORD_PTR result = 0;
  return ::SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, static_cast<UINT>(Patience.count()), &result) !=
         0;
}

HWND Program::WaitForIdleWindow(const char* className, const char* caption) {
  HWND window = WaitForWindow(className, caption);
  return window && WaitUntilIdle(window) ? window : nullptr;
}

// Empty if the program is still running when the time is up.
std::optional<DWORD> Program::WaitForExit(std::chrono::milliseconds timeout) {
  if (::WaitForSingleObject(Process.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
    return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(Process.hProcess, &code);
  return code;
}

// Focus is kept per input queue, so GetFocus would not see that of another process's thread.
HWND Program::Focus(HWND window) const {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

std::vector<std::string> Program::Modules() const {
  std::vector<std::string> modules;
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, Process.dwProcessId);
  if (snapshot == INVALID_HANDLE_VALUE) return modules;
  MODULEENTRY32 entry{};
  // Module32First fails unless the size is set.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Module32First(snapshot, &entry); more; more = ::Module32Next(snapshot, &entry))
    modules.emplace_back(entry.szExePath);
  ::CloseHandle(snapshot);
  return modules;
}

// Stops only the program's first thread. Suspensions are counted, so each one needs its own
// Resume.
bool Program::Suspend() { return ::SuspendThread(Process.hThread) != static_cast<DWORD>(-1); }
bool Program::Resume() { return ::ResumeThread(Process.hThread) != static_cast<DWORD>(-1); }

BoxText ReadBox(HWND box) {
  BoxText text;
  text.Caption = TextOf(box);
  if (HWND message = ::GetDlgItem(box, 0xFFFF)) text.Message = TextOf(message);
  return text;
}

// Copies from the screen itself, so anything covering the rectangle is in the picture. The right
// and bottom edges are exclusive.
bool SaveScreenImage(RECT r, const std::string& path) {
  const int width = r.right - r.left;
  const int height = r.bottom - r.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  HBITMAP bitmap = ::CreateCompatibleBitmap(screen, width, height);
  // The previous object is put back after the copy because GetDIBits needs a bitmap that is not
  // selected into a device context.
  HGDIOBJ old = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
  ::SelectObject(memory, old);

  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = width;
  // A positive height means rows run from bottom to top.
  info.biHeight = height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  // Rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes, rounded up to 16.
  const DWORD stride = ((static_cast<DWORD>(width) * 3 + 3) & ~3u);
  std::vector<char> pixels(stride * static_cast<DWORD>(height));
  const int lines = ::GetDIBits(memory, bitmap, 0, static_cast<UINT>(height), pixels.data(),
                                reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  if (lines != height) return false;

  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;
  // At 24 bits there is no palette, so the pixels start right after the two headers, at 14 + 40 =
  // 54.
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return out.good();
}

}  // namespace windriver

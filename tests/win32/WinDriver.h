// Drives a running stub from another Windows process: finds its windows,
// reads their texts, sends keys and waits for states, all through Win32
// calls that work across processes (under Wine as on Windows).
#pragma once

#include "WinFiles.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace windriver {

using namespace std::chrono_literals;
// Long enough for a slow machine; every wait polls and ends early. Where
// every Windows process runs emulated, SELFBUILD_WINE_SLOW (set by
// wine-run.sh) times as long.
inline const std::chrono::milliseconds Patience = [] {
  const char* slow = std::getenv("SELFBUILD_WINE_SLOW");
  const int factor = slow ? std::atoi(slow) : 1;
  return std::chrono::milliseconds(30s) * (factor > 1 ? factor : 1);
}();

// Polls condition until it holds or the time is up.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = Patience);

std::string ClassOf(HWND window);
// A window's text through WM_GETTEXT (the control answers for itself).
std::string TextOf(HWND window);
// The visible top-level windows of a process.
std::vector<HWND> WindowsOf(DWORD processId);
// Its child windows, in creation order.
std::vector<HWND> ChildrenOf(HWND window);
// The child of that class whose text is exactly text (any text when null).
HWND ChildOf(HWND window, const char* className, const char* text = nullptr);

// Keys as SendInput sends them: a virtual-key code, with Alt held down when
// alt is set.
struct Key {
  WORD Code;
  bool Alt = false;
};
inline constexpr Key EnterKey{VK_RETURN};
inline constexpr Key EscapeKey{VK_ESCAPE};
inline constexpr Key TabKey{VK_TAB};
inline Key Alt(char letter) { return {static_cast<WORD>(letter), true}; }

// A program started for a test, ended (if still running) when the object goes.
class Program {
 public:
  // Started in folder when one is given, else in this program's current folder.
  explicit Program(const std::string& path, const std::string& arguments = {}, const std::string& folder = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool Started() const { return Process.hProcess != nullptr; }
  // Its visible top-level window of that class whose caption is caption
  // (any caption when null), once there is one.
  HWND WaitForWindow(const char* className, const char* caption = nullptr);
  // Its message box (a dialog with a text of its own), once there is one.
  HWND WaitForBox();
  bool WaitUntilGone(HWND window);
  // Brings the window to the front and types keys into it.
  bool Press(HWND window, std::initializer_list<Key> keys);
  // Types keys into whatever window of the program is in front.
  bool Type(std::initializer_list<Key> keys);
  // Waits until the program's window thread takes messages again: the
  // current event has been handled (a box or dialog counts as handled).
  bool WaitUntilIdle(HWND window);
  // Its window of that class and caption (as WaitForWindow) once the
  // program's window thread takes messages: the state a test starts pressing
  // keys in. Null when the window did not come or the thread stayed busy.
  HWND WaitForIdleWindow(const char* className, const char* caption = nullptr);
  std::optional<DWORD> WaitForExit(std::chrono::milliseconds timeout = Patience);
  // The window with the keyboard focus in the program's window thread.
  HWND Focus(HWND window) const;
  bool Suspend();
  bool Resume();
  DWORD Id() const { return Process.dwProcessId; }
  // The full paths of the DLLs the program has loaded.
  std::vector<std::string> Modules() const;

 private:
  PROCESS_INFORMATION Process{};
};

// The text of a message box: its caption and its message.
struct BoxText {
  std::string Caption;
  std::string Message;
};
BoxText ReadBox(HWND box);

// Saves what the screen shows inside area as a 24-bit BMP.
bool SaveScreenImage(RECT area, const std::string& path);

}  // namespace windriver

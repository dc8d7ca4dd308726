// The Win32 backend of the widget layer: forms made with CreateWindowEx,
// the dialog manager for keys, MessageBoxA, GetOpenFileNameA, the common
// controls' progress bar, with the event model of gui/Gui.h.
//
// Texts are taken as bytes in the system's ANSI code page, the encoding of
// the header and of every path on Windows, and passed to the *A calls as
// they are.
//
// As in the form library the program was designed for, a hidden owner
// window stands for the application: it carries the application title on
// the taskbar, and the forms are owned by it.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX 1
#endif
#include <windows.h>
#include <commctrl.h>
#include <cderr.h>
#include <commdlg.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "gui/Gui.h"
#include "gui/Layout.h"
#include "gui/win32/Resources.h"
#include "platform/SystemLibrary.h"

namespace gui {
namespace {

constexpr char FormClass[] = "KorvaneSelfBuildForm";
constexpr char AppClass[] = "KorvaneSelfBuildApp";
// Control ids start above IDOK and IDCANCEL, which the dialog manager sends
// for Enter and Escape.
constexpr int FirstControlId = 100;

HINSTANCE Instance() { return ::GetModuleHandleA(nullptr); }

// --- DLLs ---

// A self-build file usually runs from a downloads folder, where anyone may
// have left a DLL. Later loads (by us or by the system on our behalf) search
// System32 only; what the program imports is loaded from the known DLLs.
void RestrictDllSearch() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (setDefault && setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  // Systems without the call: at least take the current folder out.
  ::SetDllDirectoryA("");
}

// comctl32 and comdlg32 are loaded by their full System32 path rather than
// imported, so no copy beside the program can stand in for them; and the
// DLLs they need in turn (ole32, shell32, ...) are searched in System32
// only, never in the program's folder.
template <typename Fn>
Fn SystemFunction(const char* library, const char* name) {
  HMODULE module = ::GetModuleHandleA(library);
  if (!module) module = static_cast<HMODULE>(platform::LoadSystemLibrary(library));
  if (!module) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// --- The taskbar button's progress ---

// ITaskbarList3 (Windows 7 and later) through ole32, loaded from System32
// when first needed; the identifiers are written here, so that no import
// library of them is linked.
class TaskbarProgress {
 public:
  TaskbarProgress() = default;
  TaskbarProgress(const TaskbarProgress&) = delete;
  TaskbarProgress& operator=(const TaskbarProgress&) = delete;
  ~TaskbarProgress() {
    if (list) list->Release();
  }

  void Show(HWND button, TaskbarState state, std::int32_t position, std::int32_t max) {
    if (!Open()) return;
    // The taskbar is another process: tell it only what it would show differently.
    const std::int64_t total = max > 0 ? max : 1;
    const int permille = static_cast<int>(std::clamp<std::int64_t>(position, 0, total) * 1000 / total);
    if (state == shownState && (state == TaskbarState::NoProgress || permille == shownPermille)) return;
    static constexpr TBPFLAG flags[] = {TBPF_NOPROGRESS, TBPF_NORMAL, TBPF_PAUSED, TBPF_ERROR};
    if (state != shownState) list->SetProgressState(button, flags[static_cast<int>(state)]);
    if (state != TaskbarState::NoProgress) list->SetProgressValue(button, static_cast<ULONGLONG>(permille), 1000);
    shownState = state;
    shownPermille = permille;
  }

 private:
  bool Open() {
    if (list || tried) return list != nullptr;
    tried = true;
    using CoInitializeFn = HRESULT(WINAPI*)(void*);
    using CoCreateInstanceFn = HRESULT(WINAPI*)(REFCLSID, IUnknown*, DWORD, REFIID, void**);
    const auto initialize = SystemFunction<CoInitializeFn>("ole32.dll", "CoInitialize");
    const auto create = SystemFunction<CoCreateInstanceFn>("ole32.dll", "CoCreateInstance");
    if (!initialize || !create || FAILED(initialize(nullptr))) return false;
    static constexpr GUID TaskbarListClass{0x56FDF344, 0xFD6D, 0x11D0, {0x95, 0x8A, 0x00, 0x60, 0x97, 0xC9, 0xA0, 0x90}};
    static constexpr GUID TaskbarList3{0xEA1AFB91, 0x9E28, 0x4B86, {0x90, 0xE9, 0x9E, 0x9F, 0x8A, 0x5E, 0xEF, 0xAF}};
    void* made = nullptr;
    if (FAILED(create(TaskbarListClass, nullptr, CLSCTX_INPROC_SERVER, TaskbarList3, &made)) || !made) return false;
    list = static_cast<ITaskbarList3*>(made);
    if (FAILED(list->HrInit())) {
      list->Release();
      list = nullptr;
    }
    return list != nullptr;
  }

  ITaskbarList3* list = nullptr;
  bool tried = false;
  TaskbarState shownState = TaskbarState::NoProgress;
  int shownPermille = -1;
};

// --- Text and layout ---

// The layout is made for 96 dots per inch and scaled by the density of the
// screen the window is on: GetDpiForWindow where the system has it (it
// follows the window from screen to screen), else the system's density.
// The calls only some systems have are looked up where they are used: that
// happens a few times a run, and a copy kept for later costs more code.
int WindowDpi(HWND window) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  const auto forWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("user32.dll"), "GetDpiForWindow")));
  int dpi = forWindow ? static_cast<int>(forWindow(window)) : 0;
  if (dpi <= 0) {
    HDC screen = ::GetDC(nullptr);
    dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? dpi : 96;
}

// The density the layout is made for: the screen's, held to what can be
// read and shown. Windows takes LogPixels from 1 up: below 96 the 8-point
// text would shrink past reading and the boxes to nothing, so 96 is the
// least; above the density at which the window (with room for its frame)
// fills the work area of its screen, its buttons would lie off the screen.
int LayoutDpi(HWND window, int dpi, int clientWidth, int clientHeight) {
  RECT work{0, 0, 0, 0};
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (::GetMonitorInfoA(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) work = monitor.rcWork;
  const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
  int most = dpi;
  if (workWidth > 0 && workHeight > 0)
    most = std::min(::MulDiv(workWidth, 96, clientWidth + 24), ::MulDiv(workHeight, 96, clientHeight + 48));
  return std::max(96, std::min(dpi, most));
}

// The outer size of a window with that client area, with its frame as thick
// as the system draws it at that density.
SIZE OuterSize(int width, int height, DWORD style, DWORD exStyle, int dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  const auto adjustForDpi = reinterpret_cast<AdjustForDpiFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleA("user32.dll"), "AdjustWindowRectExForDpi")));
  RECT outer{0, 0, width, height};
  if (!adjustForDpi || !adjustForDpi(&outer, style, FALSE, exStyle, static_cast<UINT>(dpi)))
    ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  return {outer.right - outer.left, outer.bottom - outer.top};
}

// The system's message font (the face of "MS Shell Dlg 2" where the system
// names none) at 8 points, the size the layout was made for at 96 dots per
// inch: a face the system has at every size, so text stays sharp.
HFONT MakeFont(int dpi) {
  NONCLIENTMETRICSA metrics{};
  // The size systems before Vista know; the message font is within it.
  metrics.cbSize = offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth);
  LOGFONTA wanted{};
  if (::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0) &&
      metrics.lfMessageFont.lfFaceName[0]) {
    wanted = metrics.lfMessageFont;
  } else {
    wanted.lfCharSet = DEFAULT_CHARSET;
    constexpr char face[] = "MS Shell Dlg 2";
    std::copy(face, face + sizeof face, wanted.lfFaceName);
  }
  wanted.lfHeight = -::MulDiv(8, dpi, 72);
  wanted.lfWidth = 0;
  wanted.lfWeight = FW_NORMAL;
  wanted.lfItalic = FALSE;
  HFONT font = ::CreateFontIndirectA(&wanted);
  return font ? font : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

// --- Captions that fit ---

using layout::Span;
using layout::Spread;

// The text a control or window shows, from a view (which need not end in a NUL).
void ShowText(HWND window, std::string_view text) { ::SetWindowTextA(window, std::string(text).c_str()); }

std::string WindowText(HWND window) {
  std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(window)), '\0');
  if (text.empty()) return text;
  const int copied = ::GetWindowTextA(window, text.data(), static_cast<int>(text.size()) + 1);
  text.resize(static_cast<std::size_t>(copied));
  return text;
}

// The letter an '&' marks in a caption ("&&" shows one '&'), or 0.
char AccessLetter(std::string_view caption) {
  for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] != '&') return caption[i + 1];
    ++i;
  }
  return 0;
}

bool SameLetter(char a, char b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a != 0 && lower(a) == lower(b);
}

bool Usable(HWND control) { return ::IsWindowVisible(control) && ::IsWindowEnabled(control); }

class Win32Application;
class Win32Form;

// --- Controls ---

class Win32Label final : public Label {
 public:
  Win32Label(HWND window, Win32Form& owner) : hwnd(window), form(owner) {}
  void SetCaption(std::string_view text) override;
  std::string Caption() const override { return WindowText(hwnd); }

 private:
  HWND hwnd;
  Win32Form& form;
};

class Win32Edit final : public Edit {
 public:
  explicit Win32Edit(HWND window) : hwnd(window) {}
  void Focus() override { ::SetFocus(hwnd); }
  bool HasFocus() const override { return ::GetFocus() == hwnd; }
  void SetText(std::string_view text) override { ShowText(hwnd, text); }
  std::string Text() const override { return WindowText(hwnd); }

 private:
  HWND hwnd;
};

class Win32CheckBox final : public CheckBox {
 public:
  explicit Win32CheckBox(HWND window) : hwnd(window) {}
  void Focus() override { ::SetFocus(hwnd); }
  bool HasFocus() const override { return ::GetFocus() == hwnd; }
  void SetChecked(bool checked) override {
    ::SendMessageA(hwnd, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  bool Checked() const override { return ::SendMessageA(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }

 private:
  HWND hwnd;
};

class Win32Button final : public Button {
 public:
  Win32Button(HWND window, Win32Form& owner, int result) : hwnd(window), form(owner), modalResult(result) {}
  void Focus() override { ::SetFocus(hwnd); }
  bool HasFocus() const override { return ::GetFocus() == hwnd; }
  void SetCaption(std::string_view text) override;
  std::string Caption() const override { return WindowText(hwnd); }
  HWND Handle() const { return hwnd; }
  int ModalResult() const { return modalResult; }

 private:
  HWND hwnd;
  Win32Form& form;
  int modalResult;
};

// The control keeps a 32-bit range itself; range and position are kept
// here too, so that Max and Position answer what was set.
class Win32ProgressBar final : public ProgressBar {
 public:
  explicit Win32ProgressBar(HWND window) : hwnd(window) {}
  void SetRange(std::int32_t value) override {
    max = value;
    ::SendMessageA(hwnd, PBM_SETRANGE32, 0, static_cast<LPARAM>(max));
    Show();
  }
  void SetPosition(std::int32_t value) override {
    position = value;
    Show();
  }
  std::int32_t Max() const override { return max; }
  std::int32_t Position() const override { return position; }

 private:
  // The control clamps a position above the range, which shows the bar full.
  void Show() { ::SendMessageA(hwnd, PBM_SETPOS, static_cast<WPARAM>(position), 0); }
  HWND hwnd;
  std::int32_t max = 100;
  std::int32_t position = 0;
};

// --- Forms ---

class Win32Form final : public Form {
 public:
  Win32Form(Win32Application& app, FormStyle style, std::string_view caption, int clientWidth, int clientHeight);
  ~Win32Form() override;
  Win32Form(const Win32Form&) = delete;
  Win32Form& operator=(const Win32Form&) = delete;

  Label& AddLabel(Rect rect, std::string_view caption, LabelStyle style) override;
  Edit& AddEdit(Rect rect) override;
  CheckBox& AddCheckBox(Rect rect, std::string_view caption) override;
  Button& AddButton(Rect rect, std::string_view caption, ButtonStyle style) override;
  ProgressBar& AddProgressBar(Rect rect) override;
  void SetCaption(std::string_view caption) override;
  std::string Caption() const override { return WindowText(hwnd); }
  Rect OuterBounds() const override;
  void MoveOuterTo(int left, int top) override;
  int ShowModal() override;

  HWND Handle() const { return hwnd; }
  // A label's or button's new caption: the control (and the window) grow
  // if it needs more room.
  void SetCaptionOf(HWND control, std::string_view caption);
  // Gives the focus back to the control that had it, or to the first one.
  void RestoreFocus();
  // Alt with a letter, or the plain letter where the focus takes no
  // typing: presses the button whose caption marks that letter (the focus
  // stays where it is), or ticks the check box (which takes the focus).
  bool AccessKey(const MSG& message);
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

 private:
  enum class Kind : unsigned char { Label, WrappingLabel, Other, CheckBox, Button };
  struct Placed;
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  HWND AddControl(const char* className, DWORD style, DWORD exStyle, Rect rect, std::string_view text, Kind kind);
  void OnCommand(int id, int code, HWND control);
  void Click(Win32Button& button);
  Win32Button* ButtonOf(HWND control);
  // The dialog manager's default button: the push button with the focus,
  // else the form's default button. It gets the heavy frame.
  void FollowFocus(HWND focused);
  HWND DefaultButton() const;
  void EndModal(int result);
  int Scaled(int length) const { return ::MulDiv(length, dpi, 96); }
  // How much more room than planned at this density a control needs for
  // its caption. Captions are measured when they are set, not at every
  // layout.
  void Measure(Placed& control, const char* caption);
  // Places every control at the window's density, grown as measured, and
  // sizes the window to hold them.
  void Layout();
  // A new density (the window moved to another screen): a font of that
  // size, and the layout made again from the 96-dot rectangles.
  void ChangeDpi(int newDpi);

  // A control, the widget that stands for it, and where it lies. The
  // widgets are of unrelated interfaces, owned here through a plain
  // deleter: one list for every kind of control.
  struct Placed {
    HWND Window;
    Kind What;
    char Letter;   // the access key its caption marks, or 0
    Rect Planned;  // at 96 dots per inch
    int GrowWidth;  // at the current density; never less than before, so a
    int GrowHeight; // caption that shrinks again leaves the layout still
    Rect At;       // where it lies now in the client area
    void* Widget;
    void (*Destroy)(void* widget);
  };

  Win32Application& app;
  HWND hwnd = nullptr;
  DWORD windowStyle = 0;
  DWORD exStyle = 0;
  int dpi = 96;
  HFONT font = nullptr;
  int plannedWidth = 0;
  int plannedHeight = 0;
  std::vector<Placed> placed;
  int nextId = FirstControlId;
  // The widget of the control made last.
  template <class T>
  T& Own(T* widget) {
    placed.back().Widget = widget;
    placed.back().Destroy = [](void* object) { delete static_cast<T*>(object); };
    return *widget;
  }
  Win32Button* defaultButton = nullptr;
  Win32Button* cancelButton = nullptr;
  HWND firstFocus = nullptr;
  HWND lastFocus = nullptr;
  HWND focusedButton = nullptr;
  bool inModal = false;
  int modalResult = ModalNone;
};

class Win32Application final : public Application {
 public:
  Win32Application();
  ~Win32Application() override;
  Win32Application(const Win32Application&) = delete;
  Win32Application& operator=(const Win32Application&) = delete;

  std::unique_ptr<Form> NewForm(FormStyle style, std::string_view caption, int clientWidth,
                                int clientHeight) override;
  void SetTitle(std::string_view title) override;
  // Kept as the application window's text.
  std::string Title() const override { return WindowText(appWindow); }
  void SetIcon(const Icon& icon) override;
  void Run(Form& main) override;
  void ProcessPendingEvents() override;
  void RequestQuit() override;
  bool QuitRequested() const override { return quitRequested; }
  void SetBusyCursor(bool busy) override;
  void SetTaskbarProgress(TaskbarState state, std::int32_t position, std::int32_t max) override {
    taskbar.Show(appWindow, state, position, max);
  }
  void ShowInfo(std::string_view text) override;
  bool AskYesNo(std::string_view question, bool noByDefault) override;
  bool ChooseFile(std::string& path) override;

  HWND AppWindow() const { return appWindow; }
  HWND MainWindow() const { return mainForm ? mainForm->Handle() : nullptr; }
  void Forget(Win32Form* form) {
    if (mainForm == form) mainForm = nullptr;
  }
  // Takes one message through the dialog manager of its form, so that Tab,
  // Enter, Escape and access keys work, then to its window.
  void Dispatch(MSG& message);
  // The hourglass shows over the program's windows while busy, except while
  // a modal form is up.
  bool ShowsBusy() const { return busy && modalDepth == 0; }
  void SetCursorNow() const;
  void EnterModal() {
    ++modalDepth;
    SetCursorNow();
  }
  void LeaveModal() {
    --modalDepth;
    SetCursorNow();
  }
  // A WM_QUIT already posted would end the next system modal loop (a message
  // box) at once; the request is remembered in quitRequested instead.
  void TakeQuitMessage();
  // A WM_QUIT taken by one of our loops: remembered the same way.
  void NoteQuit();
  HWND BoxOwner() const;

 private:
  static LRESULT CALLBACK AppWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  int MessageBox(std::string_view text, UINT flags);

  HWND appWindow = nullptr;
  Win32Form* mainForm = nullptr;
  TaskbarProgress taskbar;
  bool quitRequested = false;
  bool busy = false;
  int modalDepth = 0;
};

Win32Form* FormOf(HWND window) {
  return reinterpret_cast<Win32Form*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

// A window of the form class: it runs the forms' window procedure.
bool IsForm(HWND window) {
  return ::GetWindowLongPtrA(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&Win32Form::WindowProc);
}

// The windows a modal form disables: every visible, enabled window of the
// thread but the form and the application window, noted to be enabled again.
struct ModalScope {
  HWND Form;
  HWND App;
  std::vector<HWND> Disabled;
};

BOOL CALLBACK DisableOther(HWND window, LPARAM context) {
  auto& scope = *reinterpret_cast<ModalScope*>(context);
  if (window != scope.Form && window != scope.App && Usable(window)) {
    ::EnableWindow(window, FALSE);
    scope.Disabled.push_back(window);
  }
  return TRUE;
}

Win32Form::Win32Form(Win32Application& owner, FormStyle style, std::string_view caption, int clientWidth,
                     int clientHeight)
    : app(owner), plannedWidth(clientWidth), plannedHeight(clientHeight) {
  // Main: a fixed single border, the window menu and Minimise. Dialog: a
  // dialog frame with the close box only.
  windowStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  exStyle = WS_EX_CONTROLPARENT;
  HWND ownerWindow = app.AppWindow();
  if (style == FormStyle::Main) {
    windowStyle |= WS_MINIMIZEBOX;
  } else {
    exStyle |= WS_EX_DLGMODALFRAME;
    if (app.MainWindow()) ownerWindow = app.MainWindow();
  }
  // Made without a size: the density of the screen it is on is known once
  // it exists, and the layout then sizes it.
  hwnd = ::CreateWindowExA(exStyle, FormClass, std::string(caption).c_str(), windowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                           0, 0, ownerWindow, nullptr, Instance(), this);
  dpi = LayoutDpi(hwnd, WindowDpi(hwnd), plannedWidth, plannedHeight);
  font = MakeFont(dpi);
  Layout();
}

Win32Form::~Win32Form() {
  app.Forget(this);
  if (hwnd) {
    ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    ::DestroyWindow(hwnd);
  }
  if (font != ::GetStockObject(DEFAULT_GUI_FONT)) ::DeleteObject(font);
  for (const Placed& p : placed) p.Destroy(p.Widget);
}

HWND Win32Form::AddControl(const char* className, DWORD style, DWORD controlExStyle, Rect r, std::string_view text,
                           Kind kind) {
  const std::string caption(text);
  HWND control = ::CreateWindowExA(controlExStyle, className, caption.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0,
                                   0, hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId++)), Instance(),
                                   nullptr);
  ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  if ((style & WS_TABSTOP) && !firstFocus) firstFocus = control;
  placed.push_back({control, kind, AccessLetter(text), r, 0, 0, {}, nullptr, nullptr});
  Measure(placed.back(), caption.c_str());
  Layout();
  return control;
}

void Win32Form::SetCaptionOf(HWND control, std::string_view text) {
  const std::string caption(text);
  ::SetWindowTextA(control, caption.c_str());
  for (Placed& p : placed) {
    if (p.Window != control) continue;
    p.Letter = AccessLetter(text);
    Measure(p, caption.c_str());
  }
  Layout();
}

void Win32Form::Measure(Placed& p, const char* caption) {
  if (p.What == Kind::Other) return;
  const int planned = Scaled(p.Planned.Left + p.Planned.Width) - Scaled(p.Planned.Left);
  const int plannedHigh = Scaled(p.Planned.Top + p.Planned.Height) - Scaled(p.Planned.Top);
  // A wrapping label keeps its width: its text wraps inside it, and it
  // grows down as far as the wrapped lines need (a description of the full
  // 255 bytes is shown whole), pushing the controls below it; a word longer
  // than a line widens it, as DT_CALCRECT reports. Its size follows its
  // text both ways. Other captions take one line, as the control draws
  // them, the '&' of an access key taking no room.
  const bool wraps = p.What == Kind::WrappingLabel;
  HDC dc = ::GetDC(hwnd);
  HGDIOBJ oldFont = ::SelectObject(dc, font);
  RECT extent{0, 0, wraps ? planned : 0, 0};
  ::DrawTextA(dc, caption, -1, &extent,
              DT_CALCRECT | (wraps ? DT_WORDBREAK | DT_EXPANDTABS : DT_SINGLELINE));
  int width = extent.right;
  int height = extent.bottom;
  if (p.What == Kind::CheckBox) {
    // The box, the gap after it, and the focus frame around the text.
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc, &metrics);
    width += Scaled(13) + metrics.tmAveCharWidth / 2 + Scaled(3);
  } else if (p.What == Kind::Button) {
    // The button's edges and the focus frame inside them.
    width += 2 * Scaled(4);
    height += 2 * Scaled(3);
  }
  ::SelectObject(dc, oldFont);
  ::ReleaseDC(hwnd, dc);
  p.GrowWidth = std::max(wraps ? 0 : p.GrowWidth, width - planned);
  p.GrowHeight = std::max(wraps ? 0 : p.GrowHeight, height - plannedHigh);
}

void Win32Form::Layout() {
  // Edges are scaled rather than sizes, so that controls that touch at 96
  // dots per inch still touch.
  const std::size_t count = placed.size();
  std::vector<Span> spans(2 * count);
  Span* const across = spans.data();
  Span* const down = across + count;
  for (std::size_t i = 0; i < count; ++i) {
    const Rect& r = placed[i].Planned;
    const int left = Scaled(r.Left), top = Scaled(r.Top);
    across[i] = {left, Scaled(r.Left + r.Width) - left, placed[i].GrowWidth, top, Scaled(r.Top + r.Height)};
  }
  const int spacing = Scaled(6);
  const int width = Spread({across, count}, Scaled(plannedWidth), spacing);
  // Down the form, with the controls where they are now across it.
  for (std::size_t i = 0; i < count; ++i) {
    const Rect& r = placed[i].Planned;
    const int top = Scaled(r.Top);
    down[i] = {top, Scaled(r.Top + r.Height) - top, placed[i].GrowHeight, across[i].NewStart,
               across[i].NewStart + across[i].NewLength};
  }
  const int height = Spread({down, count}, Scaled(plannedHeight), spacing);
  for (std::size_t i = 0; i < count; ++i) {
    // Only what moved: a caption changes many times in a rebuild.
    const Rect wanted{across[i].NewStart, down[i].NewStart, across[i].NewLength, down[i].NewLength};
    if (wanted == placed[i].At) continue;
    placed[i].At = wanted;
    ::MoveWindow(placed[i].Window, wanted.Left, wanted.Top, wanted.Width, wanted.Height, TRUE);
  }
  RECT client{};
  ::GetClientRect(hwnd, &client);
  if (client.right != width || client.bottom != height) {
    const SIZE outer = OuterSize(width, height, windowStyle, exStyle, dpi);
    ::SetWindowPos(hwnd, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

void Win32Form::ChangeDpi(int newDpi) {
  HFONT old = font;
  dpi = LayoutDpi(hwnd, newDpi, plannedWidth, plannedHeight);
  font = MakeFont(dpi);
  for (Placed& p : placed) {
    ::SendMessageA(p.Window, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    p.GrowWidth = p.GrowHeight = 0;
    Measure(p, WindowText(p.Window).c_str());
  }
  if (old != ::GetStockObject(DEFAULT_GUI_FONT)) ::DeleteObject(old);
  Layout();
}

void Win32Label::SetCaption(std::string_view text) { form.SetCaptionOf(hwnd, text); }

void Win32Button::SetCaption(std::string_view text) { form.SetCaptionOf(hwnd, text); }

Label& Win32Form::AddLabel(Rect r, std::string_view caption, LabelStyle style) {
  const DWORD literal = style.Literal ? SS_NOPREFIX : 0;
  HWND control = AddControl("STATIC", (style.WordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP) | literal, 0, r, caption,
                            style.WordWrap ? Kind::WrappingLabel : Kind::Label);
  return Own(new Win32Label(control, *this));
}

Edit& Win32Form::AddEdit(Rect r) {
  HWND control = AddControl("EDIT", WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, r, "", Kind::Other);
  ::SendMessageA(control, EM_SETLIMITTEXT, 0, 0);  // no limit of its own
  return Own(new Win32Edit(control));
}

CheckBox& Win32Form::AddCheckBox(Rect r, std::string_view caption) {
  HWND control = AddControl("BUTTON", WS_TABSTOP | BS_AUTOCHECKBOX | BS_NOTIFY, 0, r, caption, Kind::CheckBox);
  return Own(new Win32CheckBox(control));
}

Button& Win32Form::AddButton(Rect r, std::string_view caption, ButtonStyle style) {
  // BS_NOTIFY: focus changes are reported, so the default frame can follow.
  HWND control = AddControl("BUTTON", WS_TABSTOP | BS_NOTIFY | (style.Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                            0, r, caption, Kind::Button);
  Win32Button& result = Own(new Win32Button(control, *this, style.ModalResult));
  if (style.Default) defaultButton = &result;
  if (style.Cancel) cancelButton = &result;
  return result;
}

ProgressBar& Win32Form::AddProgressBar(Rect r) {
  HWND control = AddControl(PROGRESS_CLASSA, 0, 0, r, "", Kind::Other);
  return Own(new Win32ProgressBar(control));
}

void Win32Form::SetCaption(std::string_view caption) { ShowText(hwnd, caption); }

Rect Win32Form::OuterBounds() const {
  RECT r{};
  ::GetWindowRect(hwnd, &r);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

void Win32Form::MoveOuterTo(int left, int top) {
  ::SetWindowPos(hwnd, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Win32Button* Win32Form::ButtonOf(HWND control) {
  for (const Placed& p : placed)
    if (p.What == Kind::Button && p.Window == control) return static_cast<Win32Button*>(p.Widget);
  return nullptr;
}

HWND Win32Form::DefaultButton() const {
  if (focusedButton) return focusedButton;
  return defaultButton ? defaultButton->Handle() : nullptr;
}

void Win32Form::FollowFocus(HWND focused) {
  lastFocus = focused;
  focusedButton = ButtonOf(focused) ? focused : nullptr;
  const HWND heavy = DefaultButton();
  for (const Placed& p : placed) {
    if (p.What != Kind::Button) continue;
    const DWORD style = p.Window == heavy ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
    ::SendMessageA(p.Window, BM_SETSTYLE, style | BS_NOTIFY, TRUE);
  }
}

void Win32Form::RestoreFocus() {
  HWND target = lastFocus && ::IsWindowEnabled(lastFocus) ? lastFocus : firstFocus;
  if (target) ::SetFocus(target);
}

bool Win32Form::AccessKey(const MSG& message) {
  const auto letter = static_cast<char>(message.wParam);
  if (message.message == WM_CHAR) {
    HWND focus = ::GetFocus();
    if (static_cast<unsigned char>(letter) < 0x20) return false;
    if (focus && (::SendMessageA(focus, WM_GETDLGCODE, 0, 0) & DLGC_WANTCHARS)) return false;
  }
  // Buttons first, then check boxes.
  for (const Kind kind : {Kind::Button, Kind::CheckBox}) {
    for (const Placed& p : placed) {
      if (p.What != kind || !Usable(p.Window) || !SameLetter(p.Letter, letter)) continue;
      if (kind == Kind::Button) {
        Click(*static_cast<Win32Button*>(p.Widget));
      } else {
        ::SetFocus(p.Window);
        ::SendMessageA(p.Window, BM_CLICK, 0, 0);
      }
      return true;
    }
  }
  return false;
}

void Win32Form::Click(Win32Button& button) {
  const int result = button.ModalResult();
  if (button.OnClick) button.OnClick();
  if (result != ModalNone) EndModal(result);
}

void Win32Form::EndModal(int result) {
  if (!inModal) return;
  modalResult = result;
  inModal = false;
}

void Win32Form::OnCommand(int id, int code, HWND control) {
  if (control) {
    if (code == BN_SETFOCUS || code == EN_SETFOCUS) {
      FollowFocus(control);
    } else if (code == BN_CLICKED) {
      if (Win32Button* button = ButtonOf(control)) Click(*button);
    }
    return;
  }
  // From the dialog manager: Escape sends IDCANCEL. A form without a cancel
  // button leaves it to OnEscape; Enter without a default button (IDOK) is
  // ignored.
  if (id != IDCANCEL) return;
  if (cancelButton)
    Click(*cancelButton);
  else if (OnEscape)
    OnEscape();
}

LRESULT CALLBACK Win32Form::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
    auto* form = static_cast<Win32Form*>(create->lpCreateParams);
    form->hwnd = window;
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  Win32Form* form = FormOf(window);
  return form ? form->OnMessage(message, wParam, lParam) : ::DefWindowProcA(window, message, wParam, lParam);
}

LRESULT Win32Form::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return 0;
    case WM_DPICHANGED: {
      // Moved to a screen of another density: laid out again for it, where
      // the system suggests, at the size the new layout takes.
      ChangeDpi(HIWORD(wParam));
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case DM_GETDEFID:
      if (HWND button = DefaultButton()) return MAKELRESULT(::GetWindowLongPtrA(button, GWLP_ID), DC_HASDEFID);
      return 0;
    case WM_NEXTDLGCTL:
      // The dialog manager moves the focus this way (an access key, Tab):
      // to the control in wParam, or to the next or previous tab stop.
      if (LOWORD(lParam)) {
        ::SetFocus(reinterpret_cast<HWND>(wParam));
      } else if (HWND next = ::GetNextDlgTabItem(hwnd, ::GetFocus(), wParam != 0)) {
        ::SetFocus(next);
      }
      return 0;
    case WM_ACTIVATE:
      // The focus stays with the control that had it, across boxes,
      // dialogs and other programs.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
        RestoreFocus();
        return 0;
      }
      break;
    case WM_SETCURSOR:
      // HTERROR: over a window that a box or dialog disables; the default
      // handling brings that box to the front.
      if (app.ShowsBusy() && LOWORD(lParam) != static_cast<WORD>(HTERROR)) {
        ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
        return TRUE;
      }
      break;
    case WM_SYSCOMMAND:
      // Minimising the main form minimises the application: the taskbar
      // button stays, the forms go (said outright, as not every system
      // hides owned windows with their owner).
      if ((wParam & 0xFFF0) == SC_MINIMIZE && hwnd == app.MainWindow()) {
        ::ShowWindow(app.AppWindow(), SW_MINIMIZE);
        ::ShowOwnedPopups(app.AppWindow(), FALSE);
        return 0;
      }
      break;
    case WM_CLOSE:
      // The close box, Alt+F4, the window menu's Close.
      if (inModal) {
        EndModal(ModalCancel);
      } else if (OnCloseRequest) {
        OnCloseRequest();
      }
      return 0;
    default:
      break;
  }
  return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

int Win32Form::ShowModal() {
  if (OnShow) OnShow();
  if (app.QuitRequested()) return ModalCancel;
  // Every other window of the program takes no input meanwhile; the
  // application window stays enabled so its taskbar button brings us back.
  ModalScope scope{hwnd, app.AppWindow(), {}};
  ::EnumThreadWindows(::GetCurrentThreadId(), DisableOther, reinterpret_cast<LPARAM>(&scope));

  inModal = true;
  modalResult = ModalNone;
  app.EnterModal();
  ::ShowWindow(hwnd, SW_SHOW);
  ::SetForegroundWindow(hwnd);
  RestoreFocus();
  while (inModal) {
    MSG message;
    // A quit request pending, or taken here (WM_QUIT): the dialog ends as
    // if cancelled, and the program when control is back in its loop.
    if (app.QuitRequested() || ::GetMessageA(&message, nullptr, 0, 0) <= 0) {
      app.NoteQuit();
      EndModal(ModalCancel);
      break;
    }
    app.Dispatch(message);
  }
  // Enabled again before hiding, so that the activation goes back to them.
  for (HWND window : scope.Disabled) ::EnableWindow(window, TRUE);
  ::ShowWindow(hwnd, SW_HIDE);
  app.LeaveModal();
  return modalResult;
}

// --- Application ---

Win32Application::Win32Application() {
  HICON big = static_cast<HICON>(::LoadImageA(Instance(), MAKEINTRESOURCEA(IDI_APP_ICON), IMAGE_ICON,
                                              ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON), 0));
  HICON small = static_cast<HICON>(::LoadImageA(Instance(), MAKEINTRESOURCEA(IDI_APP_ICON), IMAGE_ICON,
                                                ::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON), 0));
  WNDCLASSEXA forms{};
  forms.cbSize = sizeof forms;
  forms.lpfnWndProc = Win32Form::WindowProc;
  forms.hInstance = Instance();
  forms.hIcon = big;
  forms.hIconSm = small;
  forms.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
  forms.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  forms.lpszClassName = FormClass;
  ::RegisterClassExA(&forms);

  WNDCLASSEXA application = forms;
  application.lpfnWndProc = AppWindowProc;
  application.lpszClassName = AppClass;
  ::RegisterClassExA(&application);

  // No size of its own: only its taskbar button and its title show.
  appWindow = ::CreateWindowExA(0, AppClass, "", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS,
                                ::GetSystemMetrics(SM_CXSCREEN) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 0, 0,
                                nullptr, nullptr, Instance(), this);
  ::SetWindowLongPtrA(appWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32Application::~Win32Application() {
  if (appWindow) ::DestroyWindow(appWindow);
}

LRESULT CALLBACK Win32Application::AppWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* app = reinterpret_cast<Win32Application*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (app) {
    switch (message) {
      case WM_ACTIVATE:
        // Activated from the taskbar: hand on to the form last used (or the
        // box or dialog in front of it).
        if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) {
          HWND popup = ::GetLastActivePopup(hwnd);
          if (popup == hwnd) popup = app->MainWindow();
          if (popup && ::IsWindowVisible(popup) && ::IsWindowEnabled(popup)) ::SetActiveWindow(popup);
          return 0;
        }
        break;
      case WM_SIZE:
        // Restored from the taskbar: the forms come back, the main one active.
        if (wParam == SIZE_RESTORED) {
          ::ShowOwnedPopups(hwnd, TRUE);
          HWND main = app->MainWindow();
          if (main && ::IsWindowVisible(main) && ::IsWindowEnabled(main)) ::SetActiveWindow(main);
        }
        break;
      case WM_CLOSE:
        // Close from the taskbar: as if the main form's close box was used.
        if (HWND main = app->MainWindow()) ::PostMessageA(main, WM_CLOSE, 0, 0);
        return 0;
      case WM_SETCURSOR:
        if (app->ShowsBusy()) {
          ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
          return TRUE;
        }
        break;
      default:
        break;
    }
  }
  return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

std::unique_ptr<Form> Win32Application::NewForm(FormStyle style, std::string_view caption, int clientWidth,
                                                int clientHeight) {
  auto form = std::make_unique<Win32Form>(*this, style, caption, clientWidth, clientHeight);
  if (!mainForm) mainForm = form.get();
  return form;
}

void Win32Application::SetTitle(std::string_view text) {
  ShowText(appWindow, text);
}

// The icon is the program's icon resource, which Explorer shows for the
// file too; the build checks that it is the same picture.
void Win32Application::SetIcon(const Icon&) {}

void Win32Application::Dispatch(MSG& message) {
  HWND root = message.hwnd ? ::GetAncestor(message.hwnd, GA_ROOT) : nullptr;
  if (root && IsForm(root)) {
    if ((message.message == WM_SYSCHAR || message.message == WM_CHAR) && FormOf(root)->AccessKey(message)) return;
    if (::IsDialogMessageA(root, &message)) return;
  }
  ::TranslateMessage(&message);
  ::DispatchMessageA(&message);
}

void Win32Application::Run(Form& main) {
  auto& form = static_cast<Win32Form&>(main);
  HWND window = form.Handle();
  const Rect outer = form.OuterBounds();
  form.MoveOuterTo((::GetSystemMetrics(SM_CXSCREEN) - outer.Width) / 2,
                   (::GetSystemMetrics(SM_CYSCREEN) - outer.Height) / 2);
  ::ShowWindow(appWindow, SW_SHOWNOACTIVATE);
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetForegroundWindow(window);
  form.RestoreFocus();
  // On screen, painted, before the first activation's work starts.
  ::RedrawWindow(window, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
  if (form.OnFirstActivate) form.OnFirstActivate();
  MSG message;
  while (!quitRequested) {
    if (::GetMessageA(&message, nullptr, 0, 0) <= 0) break;
    Dispatch(message);
  }
  quitRequested = true;
  ::ShowWindow(window, SW_HIDE);
  ::ShowWindow(appWindow, SW_HIDE);
}

void Win32Application::ProcessPendingEvents() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    // A quit met here takes effect when control is back in the event loop.
    if (message.message == WM_QUIT) {
      quitRequested = true;
      continue;
    }
    Dispatch(message);
  }
}

void Win32Application::RequestQuit() {
  quitRequested = true;
  ::PostQuitMessage(0);
}

void Win32Application::TakeQuitMessage() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) quitRequested = true;
}

void Win32Application::NoteQuit() { quitRequested = true; }

void Win32Application::SetCursorNow() const {
  POINT point;
  if (!::GetCursorPos(&point)) return;
  HWND under = ::WindowFromPoint(point);
  if (!under || ::GetWindowThreadProcessId(under, nullptr) != ::GetCurrentThreadId()) return;
  ::SetCursor(::LoadCursorA(nullptr, ShowsBusy() ? IDC_WAIT : IDC_ARROW));
}

void Win32Application::SetBusyCursor(bool on) {
  busy = on;
  SetCursorNow();
}

HWND Win32Application::BoxOwner() const {
  HWND active = ::GetActiveWindow();
  if (active && ::IsWindowVisible(active)) return active;
  HWND main = MainWindow();
  return main && ::IsWindowVisible(main) ? main : appWindow;
}

int Win32Application::MessageBox(std::string_view text, UINT flags) {
  TakeQuitMessage();
  return ::MessageBoxA(BoxOwner(), std::string(text).c_str(), WindowText(appWindow).c_str(), flags);
}

void Win32Application::ShowInfo(std::string_view text) { MessageBox(text, MB_OK | MB_ICONINFORMATION); }

bool Win32Application::AskYesNo(std::string_view question, bool noByDefault) {
  return MessageBox(question, MB_YESNO | MB_ICONQUESTION | MB_RIGHT | (noByDefault ? MB_DEFBUTTON2 : MB_DEFBUTTON1)) ==
         IDYES;
}

bool Win32Application::ChooseFile(std::string& path) {
  using GetOpenFileNameFn = BOOL(WINAPI*)(OPENFILENAMEA*);
  using ExtendedErrorFn = DWORD(WINAPI*)();
  const auto getOpenFileName = SystemFunction<GetOpenFileNameFn>("comdlg32.dll", "GetOpenFileNameA");
  const auto extendedError = SystemFunction<ExtendedErrorFn>("comdlg32.dll", "CommDlgExtendedError");
  if (!getOpenFileName) return false;
  TakeQuitMessage();
  std::vector<char> file(32768, '\0');
  // Opened first at path, and empty if the dialog cannot take it.
  for (bool atPath = true;; atPath = false) {
    std::fill(file.begin(), file.end(), '\0');
    if (atPath) path.copy(file.data(), std::min(path.size(), file.size() - 1));
    OPENFILENAMEA dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = BoxOwner();
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    // The program's current folder stays where it was: a relative Build To
    // must not come to mean the folder the user browsed to.
    dialog.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | OFN_NOCHANGEDIR;
    if (getOpenFileName(&dialog)) {
      path = file.data();
      return true;
    }
    // A starting name the dialog cannot take (a bad or too long path) keeps
    // it from opening at all: open it empty instead.
    if (!atPath || path.empty() || !extendedError || extendedError() != FNERR_INVALIDFILENAME) return false;
  }
}

}  // namespace

std::unique_ptr<Application> OpenNativeApplication() {
  RestrictDllSearch();
  using InitFn = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
  if (auto init = SystemFunction<InitFn>("comctl32.dll", "InitCommonControlsEx")) {
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    init(&classes);
  }
  return std::make_unique<Win32Application>();
}

}  // namespace gui

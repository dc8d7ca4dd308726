// The small widget layer the windows are written against: an application
// object, forms with labels, edit boxes, check boxes, buttons and progress
// bars, message boxes, the open-file dialog and the busy cursor. Backends
// (fltk/, win32/, scripted/) implement it; nothing here names a toolkit.
//
// Event model (the same in every backend):
// - One thread. Every callback (OnClick, OnFirstActivate, OnShow,
//   OnCloseRequest) runs on it, inside one of the event loops below.
// - Application::Run shows the main form centred on the screen, waits until
//   it is on screen, calls its OnFirstActivate once, then handles events
//   until a quit request is taken. Coming back to the main form after a box
//   or a dialog never calls OnFirstActivate again.
// - ShowInfo, AskYesNo, ChooseFile and Form::ShowModal are modal: each runs
//   a nested event loop and returns when the user has answered. Meanwhile
//   the program's other windows take no input (they still repaint).
// - ProcessPendingEvents runs every event already queued for the program
//   (clicks and key presses included, so their callbacks run nested in the
//   caller) and returns; it never waits for new events.
// - RequestQuit returns at once. The request is remembered: nested loops go
//   on (a message box still shows and waits), except that a modal form shown
//   while a quit is pending closes at once with ModalCancel. The outermost
//   loop, Run, ends when control comes back to it.
// - Closing a window from its frame (close box, Alt+F4, the window menu):
//   a modal form ends with ModalCancel; any other form calls its
//   OnCloseRequest and stays on screen (the handler decides, usually by
//   asking to quit).
// - Escape presses a form's cancel button; on a form without one it calls
//   the form's OnEscape, where it has one.
//
// Texts are UTF-8; "\n" starts a new line. In captions of labels, check
// boxes and buttons an '&' marks the next character as the access key
// (underlined, not shown; "&&" shows one '&'). Alt with that key presses a
// button or check box; so does the plain key where no edit box has the
// focus. Form captions, box texts and edit texts show '&' as it is.
//
// Geometry is in pixels: control rectangles within the form's client area,
// form positions on the screen as outer rectangles (frame included).
// Control rectangles and client sizes are given for 96 dots per inch; a
// backend draws them larger on a denser screen, and makes a control (and
// its form) larger where its caption would not fit. Positions on the
// screen and OuterBounds are the screen's own pixels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace gui {

struct Rect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// What a button or a form calls back: a function of one object, the
// object's member that handles the event (made with Handler). A pointer pair
// rather than std::function, whose per-handler copying and calling code the
// Windows stub would carry for every button.
class Callback {
 public:
  Callback() = default;
  explicit operator bool() const { return function != nullptr; }
  void operator()() const { function(object); }

  template <auto Member, class T>
  friend Callback Handler(T& object);

 private:
  Callback(void (*f)(void*), void* o) : function(f), object(o) {}
  void (*function)(void*) = nullptr;
  void* object = nullptr;
};

// The callback that runs object.*Member(): Handler<&TForm::OkClick>(*this).
template <auto Member, class T>
Callback Handler(T& object) {
  return {[](void* o) { (static_cast<T*>(o)->*Member)(); }, &object};
}

// Results of Form::ShowModal.
inline constexpr int ModalNone = 0;
inline constexpr int ModalOk = 1;
inline constexpr int ModalCancel = 2;

// A 32x32 picture, rows top to bottom, each pixel 0xAARRGGBB.
struct Icon {
  std::array<std::uint32_t, 32 * 32> Pixels{};
};

// What every focusable control offers.
class Control {
 public:
  virtual ~Control() = default;
  virtual void Focus() = 0;
  virtual bool HasFocus() const = 0;
};

class Label {
 public:
  virtual ~Label() = default;
  virtual void SetCaption(std::string_view caption) = 0;
  virtual std::string Caption() const = 0;
};

class Edit : public Control {
 public:
  virtual void SetText(std::string_view text) = 0;
  virtual std::string Text() const = 0;
};

class CheckBox : public Control {
 public:
  virtual void SetChecked(bool checked) = 0;
  virtual bool Checked() const = 0;
};

class Button : public Control {
 public:
  virtual void SetCaption(std::string_view caption) = 0;
  virtual std::string Caption() const = 0;
  // Runs on a click, on the access key, and on Enter or Escape when the
  // button is the form's default or cancel button.
  Callback OnClick;
};

class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  // Range 0..max (max >= 0). A position above max shows the bar full.
  virtual void SetRange(std::int32_t max) = 0;
  virtual void SetPosition(std::int32_t position) = 0;
  virtual std::int32_t Max() const = 0;
  virtual std::int32_t Position() const = 0;
};

enum class FormStyle {
  // A fixed single border, a close box and a minimise box; no maximise.
  Main,
  // A fixed dialog frame with a close box only.
  Dialog,
};

struct LabelStyle {
  bool WordWrap = false;  // wrap at word boundaries; text below the bottom edge is cut off
  // The text is shown exactly as it is: '&' marks no access key (a text
  // from a header, where "R&D" means R&D).
  bool Literal = false;
};

struct ButtonStyle {
  bool Default = false;  // Enter presses it, unless another button has the focus
  bool Cancel = false;   // Escape presses it
  int ModalResult = ModalNone;  // when not ModalNone, a click ends ShowModal with it
};

// What the program's taskbar button shows of a long task.
enum class TaskbarState {
  NoProgress,  // nothing: no task, or it ended well
  Normal,      // running, this far
  Paused,      // stopped by the user, this far
  Error,       // failed, this far
};

// A top-level window. Controls are created in tab order and live as long as
// the form; the first focusable control has the focus when the form first
// comes up.
class Form {
 public:
  virtual ~Form() = default;

  virtual Label& AddLabel(Rect rect, std::string_view caption, LabelStyle style = {}) = 0;
  virtual Edit& AddEdit(Rect rect) = 0;
  virtual CheckBox& AddCheckBox(Rect rect, std::string_view caption) = 0;
  virtual Button& AddButton(Rect rect, std::string_view caption, ButtonStyle style = {}) = 0;
  virtual ProgressBar& AddProgressBar(Rect rect) = 0;

  virtual void SetCaption(std::string_view caption) = 0;
  virtual std::string Caption() const = 0;

  // The outer rectangle on the screen. Before the form is first shown its
  // frame is taken to be as thick as the main form's.
  virtual Rect OuterBounds() const = 0;
  virtual void MoveOuterTo(int left, int top) = 0;

  // Shows the form modally: OnShow runs first, before the form is visible;
  // then a nested loop runs until a button with a modal result is pressed
  // (or the frame closes it, or a quit was pending: ModalCancel). The form
  // is hidden again before this returns.
  virtual int ShowModal() = 0;

  Callback OnFirstActivate;  // the main form only: see Run
  Callback OnShow;           // every ShowModal, before the form is visible
  Callback OnCloseRequest;   // closed from its frame while not modal
  Callback OnEscape;         // Escape on a form without a cancel button
};

// The application object: one per program.
class Application {
 public:
  virtual ~Application() = default;

  // The first form made is the main form: its frame shows the icon, and its
  // taskbar entry shows the application title.
  virtual std::unique_ptr<Form> NewForm(FormStyle style, std::string_view caption, int clientWidth,
                                        int clientHeight) = 0;

  // Taskbar text and the caption of every ShowInfo and AskYesNo box.
  virtual void SetTitle(std::string_view title) = 0;
  virtual std::string Title() const = 0;
  virtual void SetIcon(const Icon& icon) = 0;

  // Shows main centred on the screen and runs the event loop (see above).
  virtual void Run(Form& main) = 0;
  virtual void ProcessPendingEvents() = 0;
  virtual void RequestQuit() = 0;
  virtual bool QuitRequested() const = 0;

  // The busy cursor over every window of the program, or the normal one.
  // Not counted. A modal box or form shows the normal arrow over itself.
  virtual void SetBusyCursor(bool busy) = 0;

  // The progress of a long task on the program's taskbar button too, where
  // the system shows one (position of max); nothing elsewhere.
  virtual void SetTaskbarProgress(TaskbarState, std::int32_t /*position*/, std::int32_t /*max*/) {}

  // The file a rebuild makes, for a backend that tells the rebuild in words
  // (the terminal): its name and size before anything is asked, its path
  // once it is complete. A window shows the header in its own controls and
  // needs neither.
  enum class FileNote { Rebuilds, Rebuilt };
  virtual void NoteFile(FileNote, std::string_view /*path*/, std::int64_t /*bytes*/) {}

  // Modal boxes, captioned with Title(). ShowInfo: information icon, OK.
  // AskYesNo: question icon, Yes and No; true on Yes. Yes is the default
  // button (Enter) unless noByDefault: then No is, for a question whose Yes
  // gives something up. Escape and the close box answer No where the
  // system's box lets them.
  virtual void ShowInfo(std::string_view text) = 0;
  virtual bool AskYesNo(std::string_view question, bool noByDefault = false) = 0;

  // The system's open-file dialog, starting from path (its folder and
  // name). Only an existing file can be confirmed; on confirmation path
  // becomes that file's full path and the result is true. Otherwise path
  // is left alone.
  virtual bool ChooseFile(std::string& path) = 0;
};

// The system's own backend (FLTK on X11, Win32 on Windows), defined by the
// backend library the program links. Null when no display can be opened.
std::unique_ptr<Application> OpenNativeApplication();

}  // namespace gui

// A headless backend for tests: boxes and dialogs are answered from a
// script, user actions are queued events, and everything the program shows
// is written to a log, so window logic runs fast without a display.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gui/Gui.h"

namespace gui::scripted {

class ScriptedForm;

// The screen the scripted forms live on, and the frames they get: chosen
// so that a main form of 384x160 measures 392x187 outside and a dialog of
// 256x89 measures 262x116.
inline constexpr int ScreenWidth = 1024;
inline constexpr int ScreenHeight = 768;

class ScriptedApplication : public Application {
 public:
  using Action = std::function<void()>;

  ScriptedApplication();
  ~ScriptedApplication() override;

  // --- The script ---
  // A user action (a click, typing) queued as an event: it runs when an
  // event loop or ProcessPendingEvents next takes events.
  void Post(Action action);
  // A user action taken once the program is idle: it runs from Run's own
  // loop when no other event is queued, never inside a pause of a rebuild.
  void PostWhenIdle(Action action);
  // Queues action when the n-th call of ProcessPendingEvents (counted from
  // 1 over the whole run) begins, before that call takes the queue.
  void AtPause(int n, Action action);
  // Answers to AskYesNo, in order. A question with no answer left is
  // logged as unscripted and answered No.
  std::deque<bool> YesNoAnswers;
  // Runs while a ShowInfo box is up (the box's text is passed), before the
  // user closes it; for looking at the windows or trying input that the
  // box must block.
  std::function<void(std::string_view)> WhileInfoShown;
  // Scripts for modal forms, in order: each runs while its form is shown
  // and may type, browse and press buttons. A form still open when its
  // script returns is closed from its frame. A modal form with no script
  // left is logged as unscripted and closed from its frame.
  std::deque<std::function<void(ScriptedForm&)>> ModalScripts;
  // Answers of the open-file dialog in order: a path is confirmed, nullopt
  // is cancelled.
  std::deque<std::optional<std::string>> ChooseFileAnswers;

  // --- What happened ---
  // One line per thing the user could see or that ends the program:
  //   "info [caption] text", "ask [caption] question -> Yes|No" (with
  //   " [No by default]" before the arrow where No is the default button),
  //   "modal [caption] -> result", "modal [caption] closed at once",
  //   "choose [start] -> path|cancel", "quit requested", "busy on", "busy off",
  //   "ignored click <caption>", "ignored typing", "ignored toggle <caption>",
  //   "ignored close" (input that a modal box or form blocked).
  std::vector<std::string> Log;
  // The taskbar button, kept apart from Log: one entry
  // per change of state ("normal", "paused", "error", "none"), and the
  // last position and range shown.
  std::vector<std::string> TaskbarStates;
  std::int32_t TaskbarPosition = 0;
  std::int32_t TaskbarMax = 0;
  int PauseCount() const { return pauseCount; }
  bool Busy() const { return busy; }
  // True once Run's loop has ended by taking the quit request (a script
  // that runs out of events leaves the program idle, not ended).
  bool Ended() const { return ended; }
  // The forms made so far, in order; the first is the main form.
  const std::vector<ScriptedForm*>& Forms() const { return forms; }
  // True while a modal box or form other than form is up above it.
  bool Blocked(const ScriptedForm& form) const;

  // --- Application ---
  std::unique_ptr<Form> NewForm(FormStyle style, std::string_view caption, int clientWidth,
                                int clientHeight) override;
  void SetTitle(std::string_view title) override;
  std::string Title() const override { return title; }
  void SetIcon(const Icon& icon) override;
  const std::optional<Icon>& AppIcon() const { return icon; }
  void Run(Form& main) override;
  void ProcessPendingEvents() override;
  void RequestQuit() override;
  bool QuitRequested() const override { return quitRequested; }
  void SetBusyCursor(bool on) override;
  void SetTaskbarProgress(TaskbarState state, std::int32_t position, std::int32_t max) override;
  void ShowInfo(std::string_view text) override;
  bool AskYesNo(std::string_view question, bool noByDefault) override;
  bool ChooseFile(std::string& path) override;

 private:
  friend class ScriptedForm;
  void RunQueue();

  std::string title;
  std::optional<Icon> icon;
  std::deque<Action> queue;
  std::deque<Action> idleQueue;
  std::multimap<int, Action> pauseActions;
  std::vector<ScriptedForm*> forms;
  std::vector<const void*> modalStack;  // the boxes and forms that are up, innermost last
  int pauseCount = 0;
  bool quitRequested = false;
  bool busy = false;
  bool ended = false;
};

// The user's side of the controls. Each does nothing (and logs why) when a
// modal box or form blocks the control's form.
void Click(Button& button);
void Type(Edit& edit, std::string_view text);
void Toggle(CheckBox& box);
// The keyboard: Enter presses the default button unless a button has the
// focus (then that one); Escape presses the cancel button, if any.
void PressEnter(Form& form);
void PressEscape(Form& form);
// The close box, Alt+F4 or the window menu's Close.
void CloseFromFrame(Form& form);

// What every scripted control knows of itself.
struct ScriptedControl {
  virtual ~ScriptedControl() = default;
  ScriptedForm* Owner = nullptr;
  std::string Kind;  // "label", "edit", "check", "button", "progress"
  Rect Bounds;
  bool Focusable = false;
};

class ScriptedForm : public Form {
 public:
  ScriptedForm(ScriptedApplication& app, FormStyle style, std::string_view caption, int clientWidth,
               int clientHeight);
  ~ScriptedForm() override;

  Label& AddLabel(Rect rect, std::string_view caption, LabelStyle style) override;
  Edit& AddEdit(Rect rect) override;
  CheckBox& AddCheckBox(Rect rect, std::string_view caption) override;
  Button& AddButton(Rect rect, std::string_view caption, ButtonStyle style) override;
  ProgressBar& AddProgressBar(Rect rect) override;
  void SetCaption(std::string_view text) override { caption = text; }
  std::string Caption() const override { return caption; }
  Rect OuterBounds() const override;
  void MoveOuterTo(int left, int top) override;
  int ShowModal() override;

  ScriptedApplication& App() const { return app; }
  bool Shown() const { return shown; }
  FormStyle Style() const { return style; }
  int ClientWidth() const { return clientWidth; }
  int ClientHeight() const { return clientHeight; }
  // The controls in the order of creation, which is the tab order.
  const std::vector<std::unique_ptr<ScriptedControl>>& Controls() const { return controls; }
  const ScriptedControl* Focused() const { return focused; }
  void SetFocus(const ScriptedControl* control) { focused = control; }
  void EndModal(int result);
  bool InModal() const { return inModal; }
  // Shows a non-modal form (the main form, from Run).
  void ShowPlain();

 private:
  template <class T>
  T& Add(std::unique_ptr<T> control, std::string kind, Rect rect, bool focusable);

  ScriptedApplication& app;
  FormStyle style;
  std::string caption;
  int clientWidth;
  int clientHeight;
  int left = 0;
  int top = 0;
  bool shown = false;
  bool everShown = false;
  bool inModal = false;
  int modalResult = ModalNone;
  std::vector<std::unique_ptr<ScriptedControl>> controls;
  const ScriptedControl* focused = nullptr;
};

class ScriptedLabel : public Label, public ScriptedControl {
 public:
  void SetCaption(std::string_view text) override { caption = text; }
  std::string Caption() const override { return caption; }
  LabelStyle Style;

 private:
  std::string caption;
};

class ScriptedEdit : public Edit, public ScriptedControl {
 public:
  void Focus() override { Owner->SetFocus(this); }
  bool HasFocus() const override { return Owner->Focused() == this; }
  void SetText(std::string_view value) override { text = value; }
  std::string Text() const override { return text; }

 private:
  std::string text;
};

class ScriptedCheckBox : public CheckBox, public ScriptedControl {
 public:
  void Focus() override { Owner->SetFocus(this); }
  bool HasFocus() const override { return Owner->Focused() == this; }
  void SetChecked(bool value) override { checked = value; }
  bool Checked() const override { return checked; }
  std::string Caption;

 private:
  bool checked = false;
};

class ScriptedButton : public Button, public ScriptedControl {
 public:
  void Focus() override { Owner->SetFocus(this); }
  bool HasFocus() const override { return Owner->Focused() == this; }
  void SetCaption(std::string_view text) override { caption = text; }
  std::string Caption() const override { return caption; }
  ButtonStyle Style;

 private:
  std::string caption;
};

class ScriptedProgressBar : public ProgressBar, public ScriptedControl {
 public:
  void SetRange(std::int32_t value) override { max = value; }
  void SetPosition(std::int32_t value) override { position = value; }
  std::int32_t Max() const override { return max; }
  std::int32_t Position() const override { return position; }

 private:
  std::int32_t max = 100;
  std::int32_t position = 0;
};

}  // namespace gui::scripted

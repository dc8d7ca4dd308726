// The headless test backend: a queue of user actions, scripted answers for
// boxes and dialogs, and a log of what the program showed.
#include "gui/scripted/ScriptedGui.h"

#include <utility>

namespace gui::scripted {

namespace {

struct Frame {
  int Side;
  int Top;
  int Bottom;
};

Frame FrameOf(FormStyle style) {
  return style == FormStyle::Main ? Frame{4, 23, 4} : Frame{3, 24, 3};
}

template <class T>
T* As(auto& control) {
  return dynamic_cast<T*>(&control);
}

}  // namespace

// --- ScriptedApplication ---

ScriptedApplication::ScriptedApplication() = default;
ScriptedApplication::~ScriptedApplication() = default;

void ScriptedApplication::Post(Action action) { queue.push_back(std::move(action)); }

void ScriptedApplication::PostWhenIdle(Action action) { idleQueue.push_back(std::move(action)); }

void ScriptedApplication::AtPause(int n, Action action) { pauseActions.emplace(n, std::move(action)); }

bool ScriptedApplication::Blocked(const ScriptedForm& form) const {
  return !modalStack.empty() && modalStack.back() != &form;
}

std::unique_ptr<Form> ScriptedApplication::NewForm(FormStyle style, std::string_view caption, int clientWidth,
                                                   int clientHeight) {
  auto form = std::make_unique<ScriptedForm>(*this, style, caption, clientWidth, clientHeight);
  forms.push_back(form.get());
  return form;
}

void ScriptedApplication::SetTitle(std::string_view text) { title = text; }

void ScriptedApplication::SetIcon(const Icon& value) { icon = value; }

void ScriptedApplication::RunQueue() {
  while (!queue.empty()) {
    Action action = std::move(queue.front());
    queue.pop_front();
    action();
  }
}

void ScriptedApplication::Run(Form& main) {
  auto& form = dynamic_cast<ScriptedForm&>(main);
  const Rect outer = form.OuterBounds();
  form.MoveOuterTo((ScreenWidth - outer.Width) / 2, (ScreenHeight - outer.Height) / 2);
  form.ShowPlain();
  if (form.OnFirstActivate) form.OnFirstActivate();
  while (!quitRequested && (!queue.empty() || !idleQueue.empty())) {
    auto& from = queue.empty() ? idleQueue : queue;
    Action action = std::move(from.front());
    from.pop_front();
    action();
  }
  ended = quitRequested;
}

void ScriptedApplication::ProcessPendingEvents() {
  ++pauseCount;
  auto [first, last] = pauseActions.equal_range(pauseCount);
  for (auto it = first; it != last; ++it) queue.push_back(std::move(it->second));
  pauseActions.erase(first, last);
  RunQueue();
}

void ScriptedApplication::RequestQuit() {
  if (!quitRequested) Log.push_back("quit requested");
  quitRequested = true;
}

void ScriptedApplication::SetBusyCursor(bool on) {
  if (on != busy) Log.push_back(on ? "busy on" : "busy off");
  busy = on;
}

void ScriptedApplication::SetTaskbarProgress(TaskbarState state, std::int32_t position, std::int32_t max) {
  static constexpr const char* names[] = {"none", "normal", "paused", "error"};
  const char* name = names[static_cast<int>(state)];
  if (TaskbarStates.empty() || TaskbarStates.back() != name) TaskbarStates.emplace_back(name);
  TaskbarPosition = position;
  TaskbarMax = max;
}

void ScriptedApplication::ShowInfo(std::string_view text) {
  Log.push_back("info [" + title + "] " + std::string(text));
  modalStack.push_back(&text);
  if (WhileInfoShown) WhileInfoShown(text);
  modalStack.pop_back();
}

bool ScriptedApplication::AskYesNo(std::string_view question, bool noByDefault) {
  std::string line = "ask [" + title + "] " + std::string(question);
  if (noByDefault) line += " [No by default]";
  bool yes = false;
  if (YesNoAnswers.empty()) {
    line += " -> unscripted";
  } else {
    yes = YesNoAnswers.front();
    YesNoAnswers.pop_front();
  }
  Log.push_back(line + (yes ? " -> Yes" : " -> No"));
  return yes;
}

bool ScriptedApplication::ChooseFile(std::string& path) {
  std::string line = "choose [" + path + "]";
  std::optional<std::string> answer;
  if (ChooseFileAnswers.empty()) {
    line += " unscripted";
  } else {
    answer = std::move(ChooseFileAnswers.front());
    ChooseFileAnswers.pop_front();
  }
  Log.push_back(line + " -> " + (answer ? *answer : std::string("cancel")));
  if (!answer) return false;
  path = *answer;
  return true;
}

// --- ScriptedForm ---

ScriptedForm::ScriptedForm(ScriptedApplication& owner, FormStyle formStyle, std::string_view text, int width,
                           int height)
    : app(owner), style(formStyle), caption(text), clientWidth(width), clientHeight(height) {}

ScriptedForm::~ScriptedForm() {
  std::erase(app.forms, this);
}

template <class T>
T& ScriptedForm::Add(std::unique_ptr<T> control, std::string kind, Rect rect, bool focusable) {
  T& result = *control;
  control->Owner = this;
  control->Kind = std::move(kind);
  control->Bounds = rect;
  control->Focusable = focusable;
  controls.push_back(std::move(control));
  return result;
}

Label& ScriptedForm::AddLabel(Rect rect, std::string_view text, LabelStyle labelStyle) {
  auto label = std::make_unique<ScriptedLabel>();
  label->SetCaption(text);
  label->Style = labelStyle;
  return Add(std::move(label), "label", rect, false);
}

Edit& ScriptedForm::AddEdit(Rect rect) { return Add(std::make_unique<ScriptedEdit>(), "edit", rect, true); }

CheckBox& ScriptedForm::AddCheckBox(Rect rect, std::string_view text) {
  auto box = std::make_unique<ScriptedCheckBox>();
  box->Caption = text;
  return Add(std::move(box), "check", rect, true);
}

Button& ScriptedForm::AddButton(Rect rect, std::string_view text, ButtonStyle buttonStyle) {
  auto button = std::make_unique<ScriptedButton>();
  button->SetCaption(text);
  button->Style = buttonStyle;
  return Add(std::move(button), "button", rect, true);
}

ProgressBar& ScriptedForm::AddProgressBar(Rect rect) {
  return Add(std::make_unique<ScriptedProgressBar>(), "progress", rect, false);
}

Rect ScriptedForm::OuterBounds() const {
  const Frame frame = FrameOf(style);
  return {left, top, clientWidth + 2 * frame.Side, clientHeight + frame.Top + frame.Bottom};
}

void ScriptedForm::MoveOuterTo(int newLeft, int newTop) {
  left = newLeft;
  top = newTop;
}

void ScriptedForm::ShowPlain() {
  shown = true;
  if (!everShown) {
    everShown = true;
    for (const auto& control : controls) {
      if (control->Focusable) {
        focused = control.get();
        break;
      }
    }
  }
}

void ScriptedForm::EndModal(int result) {
  if (!inModal) return;
  modalResult = result;
  inModal = false;
}

int ScriptedForm::ShowModal() {
  if (OnShow) OnShow();
  if (app.quitRequested) {
    app.Log.push_back("modal [" + caption + "] closed at once");
    return ModalCancel;
  }
  ShowPlain();
  inModal = true;
  modalResult = ModalNone;
  app.modalStack.push_back(this);
  if (app.ModalScripts.empty()) {
    app.Log.push_back("modal [" + caption + "] unscripted");
  } else {
    auto script = std::move(app.ModalScripts.front());
    app.ModalScripts.pop_front();
    script(*this);
  }
  if (inModal) EndModal(ModalCancel);  // the script left it open: closed from the frame
  app.modalStack.pop_back();
  shown = false;
  app.Log.push_back("modal [" + caption + "] -> " + std::to_string(modalResult));
  return modalResult;
}

// --- The user's side ---

namespace {

bool Usable(ScriptedControl& control, std::string_view what) {
  ScriptedForm& form = *control.Owner;
  if (form.App().Blocked(form) || !form.Shown()) {
    form.App().Log.push_back("ignored " + std::string(what));
    return false;
  }
  return true;
}

void Press(ScriptedButton& button) {
  ScriptedForm& form = *button.Owner;
  if (!Usable(button, "click " + button.Caption())) return;
  form.SetFocus(&button);
  if (button.OnClick) button.OnClick();
  if (button.Style.ModalResult != ModalNone) form.EndModal(button.Style.ModalResult);
}

}  // namespace

void Click(Button& button) { Press(dynamic_cast<ScriptedButton&>(button)); }

void Type(Edit& edit, std::string_view text) {
  auto& control = dynamic_cast<ScriptedEdit&>(edit);
  if (!Usable(control, "typing")) return;
  control.Owner->SetFocus(&control);
  control.SetText(text);
}

void Toggle(CheckBox& box) {
  auto& control = dynamic_cast<ScriptedCheckBox&>(box);
  if (!Usable(control, "toggle " + control.Caption)) return;
  control.Owner->SetFocus(&control);
  control.SetChecked(!control.Checked());
}

void PressEnter(Form& form) {
  auto& scripted = dynamic_cast<ScriptedForm&>(form);
  ScriptedButton* target = nullptr;
  if (const auto* focused = scripted.Focused(); focused && focused->Kind == "button")
    target = dynamic_cast<ScriptedButton*>(const_cast<ScriptedControl*>(focused));
  for (const auto& control : scripted.Controls()) {
    if (target) break;
    if (auto* button = As<ScriptedButton>(*control); button && button->Style.Default) target = button;
  }
  if (target) Press(*target);
}

void PressEscape(Form& form) {
  auto& scripted = dynamic_cast<ScriptedForm&>(form);
  for (const auto& control : scripted.Controls()) {
    if (auto* button = As<ScriptedButton>(*control); button && button->Style.Cancel) {
      Press(*button);
      return;
    }
  }
  if (scripted.OnEscape && !scripted.App().Blocked(scripted)) scripted.OnEscape();
}

void CloseFromFrame(Form& form) {
  auto& scripted = dynamic_cast<ScriptedForm&>(form);
  if (scripted.App().Blocked(scripted)) {
    scripted.App().Log.push_back("ignored close");
    return;
  }
  if (scripted.InModal()) {
    scripted.EndModal(ModalCancel);
  } else if (scripted.OnCloseRequest) {
    scripted.OnCloseRequest();
  }
}

}  // namespace gui::scripted

// The terminal backend of the widget layer (POSIX): prompts on standard
// error, answers read from standard input, Ctrl-C taken as Stop.
#include "gui/terminal/TerminalGui.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cli/Console.h"
#include "cli/Sizes.h"
#include "platform/Interrupt.h"
#include "platform/Platform.h"

namespace gui {

namespace {

// Whether a Ctrl-C was acted on: it stopped a rebuild or broke off a
// question. One that came too late to change anything leaves the outcome,
// and the exit status, as they were.
bool InterruptTaken = false;

// Said at once when a first Ctrl-C comes while a rebuild is copying: it
// waits for the end of the piece being copied, which may be the last, and a
// second one ends the program now, with the output being written removed.
constexpr char CopyingNote[] = "\nCtrl-C: the rebuild stops after this piece; press Ctrl-C again to stop now.\n";

// Captions carry access-key marks: "&Build" shows as "Build", "&&" as "&".
std::string Plain(std::string_view caption) {
  std::string text;
  for (std::size_t i = 0; i < caption.size(); ++i) {
    if (caption[i] == '&' && i + 1 < caption.size()) ++i;
    text += caption[i];
  }
  return text;
}

// Texts as the terminal is to show them (control characters from the
// header shown as '?', not obeyed) and byte counts, as the commands show them.
using cli::Human;
using cli::Shown;

class TerminalApplication;

class TermLabel final : public Label {
 public:
  TermLabel(std::string_view caption, bool literal) : Text(caption), Literal(literal) {}
  void SetCaption(std::string_view caption) override { Text = caption; }
  std::string Caption() const override { return Text; }
  // What the label shows: access-key marks taken out, unless it is literal.
  std::string Shows() const { return Literal ? Text : Plain(Text); }

 private:
  std::string Text;
  bool Literal;
};

class TermEdit final : public Edit {
 public:
  void Focus() override { Focused = true; }
  bool HasFocus() const override { return Focused; }
  void SetText(std::string_view text) override { Value = text; }
  std::string Text() const override { return Value; }
  bool Focused = false;

 private:
  std::string Value;
};

class TermCheckBox final : public CheckBox {
 public:
  explicit TermCheckBox(std::string_view caption) : Caption(caption) {}
  void Focus() override {}
  bool HasFocus() const override { return false; }
  void SetChecked(bool checked) override { Value = checked; }
  bool Checked() const override { return Value; }
  std::string Caption;

 private:
  bool Value = false;
};

class TermButton final : public Button {
 public:
  TermButton(std::string_view caption, ButtonStyle style) : Style(style), Text(caption) {}
  void Focus() override {}
  bool HasFocus() const override { return false; }
  void SetCaption(std::string_view caption) override { Text = caption; }
  std::string Caption() const override { return Text; }
  ButtonStyle Style;

 private:
  std::string Text;
};

class TermProgressBar final : public ProgressBar {
 public:
  explicit TermProgressBar(TerminalApplication& app) : App(app) {}
  void SetRange(std::int32_t max) override { Maximum = max; }
  void SetPosition(std::int32_t position) override;
  std::int32_t Max() const override { return Maximum; }
  std::int32_t Position() const override { return Value; }

 private:
  TerminalApplication& App;
  std::int32_t Maximum = 100;
  std::int32_t Value = 0;
};

// A control in the order it was made, which is the order it is asked for.
struct Item {
  TermLabel* AsLabel = nullptr;
  TermEdit* AsEdit = nullptr;
  TermCheckBox* AsCheckBox = nullptr;
  TermButton* AsButton = nullptr;
};

class TermForm final : public Form {
 public:
  TermForm(TerminalApplication& app, FormStyle style, std::string_view caption)
      : App(app), Style(style), Text(caption) {}

  Label& AddLabel(Rect, std::string_view caption, LabelStyle style) override {
    return Keep(Labels, std::make_unique<TermLabel>(caption, style.Literal), &Item::AsLabel);
  }
  Edit& AddEdit(Rect) override { return Keep(Edits, std::make_unique<TermEdit>(), &Item::AsEdit); }
  CheckBox& AddCheckBox(Rect, std::string_view caption) override {
    return Keep(CheckBoxes, std::make_unique<TermCheckBox>(caption), &Item::AsCheckBox);
  }
  Button& AddButton(Rect, std::string_view caption, ButtonStyle style) override {
    return Keep(Buttons, std::make_unique<TermButton>(caption, style), &Item::AsButton);
  }
  ProgressBar& AddProgressBar(Rect) override {
    Bars.push_back(std::make_unique<TermProgressBar>(App));
    return *Bars.back();
  }
  void SetCaption(std::string_view caption) override { Text = caption; }
  std::string Caption() const override { return Text; }
  Rect OuterBounds() const override { return Bounds; }
  void MoveOuterTo(int left, int top) override {
    Bounds.Left = left;
    Bounds.Top = top;
  }
  int ShowModal() override;

  TermButton* DefaultButton() const {
    for (const auto& button : Buttons)
      if (button->Style.Default) return button.get();
    return nullptr;
  }
  const std::vector<Item>& Items() const { return Order; }
  FormStyle Kind() const { return Style; }

 private:
  template <class T>
  T& Keep(std::vector<std::unique_ptr<T>>& owner, std::unique_ptr<T> control, T* Item::*slot) {
    Item item;
    item.*slot = control.get();
    Order.push_back(item);
    owner.push_back(std::move(control));
    return *owner.back();
  }

  TerminalApplication& App;
  FormStyle Style;
  std::string Text;
  Rect Bounds{0, 0, 0, 0};
  std::vector<Item> Order;
  std::vector<std::unique_ptr<TermLabel>> Labels;
  std::vector<std::unique_ptr<TermEdit>> Edits;
  std::vector<std::unique_ptr<TermCheckBox>> CheckBoxes;
  std::vector<std::unique_ptr<TermButton>> Buttons;
  std::vector<std::unique_ptr<TermProgressBar>> Bars;
};

enum class Answer { Line, Empty, EndOfInput, Interrupted };

// y, yes, n, no in any case; anything else is no answer and is asked again.
std::optional<bool> YesOrNo(std::string_view line) {
  std::string word;
  for (char c : line) word += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  if (word == "y" || word == "yes") return true;
  if (word == "n" || word == "no") return false;
  return std::nullopt;
}

class TerminalApplication final : public Application {
 public:
  std::unique_ptr<Form> NewForm(FormStyle style, std::string_view caption, int, int) override {
    return std::make_unique<TermForm>(*this, style, caption);
  }
  void SetTitle(std::string_view title) override { AppTitle = title; }
  std::string Title() const override { return AppTitle; }
  void SetIcon(const Icon&) override {}

  void Run(Form& main) override {
    platform::CatchInterrupts(platform::InterruptMode::SecondEnds);
    Main = static_cast<TermForm*>(&main);
    const int before = Messages;
    if (main.OnFirstActivate) main.OnFirstActivate();
    // A message during the first activation is the outcome of an automatic
    // build or of a header that cannot be read: there is nothing to ask;
    // unless the build sent the user back to a box (a missing folder that
    // was not made), where the window waits for another answer too.
    if (Messages != before && !BoxFocused()) Quit = true;
    while (!Quit) {
      if (Dialogue(*Main) != Answer::Line) break;
      for (const Item& item : Main->Items())
        if (item.AsEdit) item.AsEdit->Focused = false;
      Press(Main->DefaultButton());
      // The press ends the dialogue unless it sent the user back to a box.
      if (!BoxFocused()) break;
    }
    EndLine();
  }

  bool BoxFocused() const {
    for (const Item& item : Main->Items())
      if (item.AsEdit && item.AsEdit->Focused) return true;
    return false;
  }

  void ProcessPendingEvents() override {
    // A Ctrl-C is a press of the main form's default button (Stop while a
    // rebuild runs), as Enter would be in the window.
    if (platform::InterruptPresses() > Handled && Main) {
      Handled = platform::InterruptPresses();
      InterruptTaken = true;
      Press(Main->DefaultButton());
    }
  }
  void RequestQuit() override { Quit = true; }
  bool QuitRequested() const override { return Quit; }
  // The engine's busy cursor marks the rebuild.
  void SetBusyCursor(bool busy) override { platform::SetInterruptNote(busy ? CopyingNote : nullptr); }

  void ShowInfo(std::string_view text) override {
    Introduce();
    EndLine();
    ++Messages;
    std::fprintf(stderr, "%s\n", Shown(text).c_str());
  }
  bool AskYesNo(std::string_view question, bool noByDefault) override {
    Introduce();
    ++Messages;
    std::string line;
    std::string prompt = Shown(question);
    if (prompt.empty() || prompt.back() != '?') prompt += '?';
    for (prompt += noByDefault ? " [y/N] " : " [Y/n] ";; prompt = "Please answer y or n: ") {
      switch (Ask(prompt, line)) {
        case Answer::Empty: return !noByDefault;  // the default button
        case Answer::EndOfInput:
        case Answer::Interrupted:
          // Ctrl-C or the end of the input at a question ends the program,
          // as at any other prompt: never taken as Yes (which would create
          // folders and rebuild) nor as No (which asks for the folder again).
          Quit = true;
          return false;
        case Answer::Line: break;
      }
      if (const std::optional<bool> yes = YesOrNo(line)) return *yes;
    }
  }
  bool ChooseFile(std::string&) override { return false; }  // the path is typed instead

  void NoteFile(FileNote note, std::string_view path, std::int64_t bytes) override {
    const std::string size = bytes >= 0 ? " (" + cli::SizeText(bytes) + ")" : std::string();
    if (note == FileNote::Rebuilds) {
      // Told with the title and the description, before the first question.
      RebuildsLine = "Rebuilds " + Shown(path) + size + " from this file and its pieces.";
      if (!Introduced) return;
      EndLine();
      std::fprintf(stderr, "%s\n", RebuildsLine.c_str());
      return;
    }
    EndLine();
    std::fprintf(stderr, "Rebuilt %s%s\n", Shown(path).c_str(), size.c_str());
  }

  void DrawProgress(std::int32_t position, std::int32_t max) {
    using Clock = std::chrono::steady_clock;
    if (position <= 0 || max <= 0) {
      Started = Clock::now();
      return;
    }
    const auto now = Clock::now();
    if (position < max && now - LastDraw < std::chrono::milliseconds(200)) return;
    LastDraw = now;
    Introduce();
    const double seconds = std::chrono::duration<double>(now - Started).count();
    std::string line = std::to_string(static_cast<long long>(position) * 100 / max) + "%  " +
                       Human(position) + " of " + Human(max);
    if (seconds > 0.05) line += "  " + Human(position / seconds) + "/s";
    line.resize(std::max<std::size_t>(line.size(), LastWidth), ' ');
    LastWidth = line.size();
    std::fprintf(stderr, "\r%s", line.c_str());
    std::fflush(stderr);
    LineOpen = true;
  }

  // Asks every box of form in turn. In a modal form an empty answer to a
  // box cancels it; in the main form Enter keeps what the box holds.
  Answer Dialogue(TermForm& form) {
    const bool modal = &form != Main;
    Introduce();
    if (modal) std::fprintf(stderr, "\n%s\n", Shown(form.Caption()).c_str());
    const auto& items = form.Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const TermLabel* promptLabel = i + 1 < items.size() && items[i + 1].AsEdit ? item.AsLabel : nullptr;
      if (item.AsLabel && modal && !promptLabel)
        std::fprintf(stderr, "%s\n", Shown(item.AsLabel->Shows()).c_str());
      if (item.AsEdit) {
        TermEdit& edit = *item.AsEdit;
        const std::string label = i > 0 && items[i - 1].AsLabel ? Shown(items[i - 1].AsLabel->Shows()) : "";
        std::string line;
        Answer answer;
        if (modal) {
          if (!edit.Text().empty()) std::fprintf(stderr, "  (%s)\n", Shown(edit.Text()).c_str());
          answer = Ask(label + " (Enter alone cancels): ", line);
          if (answer != Answer::Line) return answer;
        } else {
          answer = Ask(label + " [" + Shown(edit.Text()) + "]: ", line);
          // The end of the input cancels, as Ctrl-C does: defaults taken
          // for every box would start a rebuild nobody asked for.
          if (answer == Answer::Interrupted || answer == Answer::EndOfInput) return answer;
        }
        if (answer == Answer::Line) edit.SetText(platform::HomeExpanded(line));
      }
      if (item.AsCheckBox) {
        TermCheckBox& box = *item.AsCheckBox;
        std::string caption = Shown(Plain(box.Caption));
        if (!caption.empty() && caption.back() == '.') caption.pop_back();
        std::string line;
        std::optional<bool> yes;
        for (std::string prompt = caption + (box.Checked() ? " [Y/n]: " : " [y/N]: ");;
             prompt = "Please answer y or n: ") {
          const Answer answer = Ask(prompt, line);
          if (answer == Answer::Interrupted || answer == Answer::EndOfInput) return answer;
          if (answer == Answer::Empty || (yes = YesOrNo(line))) break;
        }
        if (yes) box.SetChecked(*yes);
      }
    }
    return Answer::Line;
  }

  void Press(TermButton* button) {
    if (button && button->OnClick) button->OnClick();
  }

  void EndLine() {
    if (!LineOpen) return;
    std::fputc('\n', stderr);
    LineOpen = false;
    LastWidth = 0;
  }

 private:
  // The main form's caption (the title) and its description, once, before
  // anything else is printed.
  void Introduce() {
    if (Introduced || !Main) return;
    Introduced = true;
    std::fprintf(stderr, "%s\n", Shown(Main->Caption()).c_str());
    const auto& items = Main->Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const bool prompt = i + 1 < items.size() && items[i + 1].AsEdit;
      if (items[i].AsLabel && !prompt && !items[i].AsLabel->Caption().empty())
        std::fprintf(stderr, "\n%s\n", Shown(items[i].AsLabel->Shows()).c_str());
    }
    if (!RebuildsLine.empty()) std::fprintf(stderr, "\n%s\n", RebuildsLine.c_str());
    std::fputc('\n', stderr);
  }

  // One line from standard input, without its line break.
  Answer Ask(const std::string& prompt, std::string& line) {
    // A Ctrl-C at a prompt answers it; it does not wait for a piece.
    struct Asking {
      const char* Was = platform::InterruptNote();
      Asking() { platform::SetInterruptNote(nullptr); }
      ~Asking() { platform::SetInterruptNote(Was); }
    } asking;
    EndLine();
    std::fputs(prompt.c_str(), stderr);
    std::fflush(stderr);
    line.clear();
    sigset_t interrupt, open;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    for (;;) {
      // Ctrl-C is held back between the look at the count and the wait, and
      // let in only by the wait itself: one pressed as the prompt appears,
      // or before it, is taken here instead of being lost until a second.
      sigprocmask(SIG_BLOCK, &interrupt, &open);
      if (platform::InterruptPresses() > Handled) {
        sigprocmask(SIG_SETMASK, &open, nullptr);
        Handled = platform::InterruptPresses();
        InterruptTaken = true;
        std::fputc('\n', stderr);
        return Answer::Interrupted;
      }
      pollfd input{STDIN_FILENO, POLLIN, 0};
      const int ready = ::ppoll(&input, 1, nullptr, &open);
      sigprocmask(SIG_SETMASK, &open, nullptr);
      if (ready < 0) continue;  // a signal: looked at above
      char c = 0;
      const ssize_t got = ::read(STDIN_FILENO, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      // The end of the input, or a terminal that can no longer be read:
      // no answer will come.
      if (got <= 0) {
        std::fputc('\n', stderr);
        return line.empty() ? Answer::EndOfInput : Answer::Line;
      }
      if (c == '\n') break;
      if (c != '\r') line += c;
    }
    return line.empty() ? Answer::Empty : Answer::Line;
  }

  std::string AppTitle;
  std::string RebuildsLine;
  TermForm* Main = nullptr;
  bool Quit = false;
  bool Introduced = false;
  bool LineOpen = false;
  std::size_t LastWidth = 0;
  int Messages = 0;
  int Handled = 0;
  std::chrono::steady_clock::time_point Started{};
  std::chrono::steady_clock::time_point LastDraw{};

};

void TermProgressBar::SetPosition(std::int32_t position) {
  Value = position;
  App.DrawProgress(position, Maximum);
}

int TermForm::ShowModal() {
  if (OnShow) OnShow();
  if (App.QuitRequested()) return ModalCancel;
  if (App.Dialogue(*this) != Answer::Line) return ModalCancel;
  TermButton* button = DefaultButton();
  App.Press(button);
  return button && button->Style.ModalResult != ModalNone ? button->Style.ModalResult : ModalCancel;
}

}  // namespace

bool TerminalAvailable() { return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1; }

std::unique_ptr<Application> OpenTerminalApplication() {
  if (!TerminalAvailable()) return nullptr;
  return std::make_unique<TerminalApplication>();
}

bool TerminalInterrupted() { return InterruptTaken; }

}  // namespace gui

// The FLTK backend of the widget layer, for X11: forms, controls, message
// boxes and the file chooser, with the event model of gui/Gui.h.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_RGB_Image.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "gui/Gui.h"
#include "gui/fltk/XLibraries.h"

namespace gui {
namespace {

// 8-point text at 96 dots per inch; the layout is made for it.
constexpr Fl_Fontsize TextSize = 11;
// The font closest to the layout's: Arial's metrics. Fontconfig picks the
// system's sans-serif face when it is not installed.
constexpr const char* TextFont = "Liberation Sans";
const Fl_Labeltype PlainLabel = FL_FREE_LABELTYPE;

// Labels drawn without FLTK's '@' symbols, so a description holding '@'
// shows as written; '&' still marks an access key where the widget asks.
void DrawPlainLabel(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align) {
  fl_font(label->font, label->size);
  fl_color(static_cast<Fl_Color>(label->color));
  fl_draw(label->value, x, y, w, h, align, label->image, 0);
}

void MeasurePlainLabel(const Fl_Label* label, int& w, int& h) {
  fl_font(label->font, label->size);
  fl_measure(label->value, w, h, 0);
}

void UsePlainText(Fl_Widget& widget) {
  widget.labeltype(PlainLabel);
  widget.labelfont(FL_HELVETICA);
  widget.labelsize(TextSize);
}

struct Extents {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
};

// The outer rectangle of a shown window (the window manager's frame around
// it, if any) and the frame's thickness on each side.
bool FrameOf(Fl_Window& window, Rect& outer, Extents& extents) {
  if (!window.shown()) return false;
  const Window client = fl_xid(&window);
  Window frame = client;
  for (;;) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(fl_display, frame, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root || parent == 0) break;
    frame = parent;
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(fl_display, frame, &attributes)) return false;
  int clientX = 0;
  int clientY = 0;
  Window child = 0;
  XTranslateCoordinates(fl_display, client, RootWindow(fl_display, fl_screen), 0, 0, &clientX, &clientY, &child);
  outer = {attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
           attributes.height + 2 * attributes.border_width};
  extents.Left = clientX - outer.Left;
  extents.Top = clientY - outer.Top;
  extents.Right = outer.Width - window.w() - extents.Left;
  extents.Bottom = outer.Height - window.h() - extents.Top;
  return true;
}

// Atoms interned once, when the display opens: interning waits for the
// server, and a wait between mapping a window and describing it lets the
// window manager read the description before it is there.
struct FrameAtoms {
  Atom MotifHints = 0;
  Atom WindowType = 0;
  Atom TypeDialog = 0;
  Atom TypeNormal = 0;
};
FrameAtoms Atoms;

// Tells the window manager which frame buttons to offer (Motif hints, which
// common window managers follow): a fixed frame, no maximise, and for
// dialogs no minimise either. Called right after show(), before anything
// waits for the server, so it reaches the window manager with the map.
void DescribeFrame(Fl_Window& window, bool dialog) {
  constexpr unsigned long FunctionsFlag = 1, DecorationsFlag = 2;
  constexpr unsigned long FuncMove = 4, FuncMinimize = 8, FuncClose = 32;
  constexpr unsigned long DecorBorder = 2, DecorTitle = 8, DecorMenu = 16, DecorMinimize = 32;
  unsigned long hints[5] = {FunctionsFlag | DecorationsFlag,
                            FuncMove | FuncClose | (dialog ? 0 : FuncMinimize),
                            DecorBorder | DecorTitle | DecorMenu | (dialog ? 0 : DecorMinimize), 0, 0};
  const Window xid = fl_xid(&window);
  XChangeProperty(fl_display, xid, Atoms.MotifHints, Atoms.MotifHints, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(hints), 5);
  Atom type = dialog ? Atoms.TypeDialog : Atoms.TypeNormal;
  XChangeProperty(fl_display, xid, Atoms.WindowType, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
}

bool IsAccessKey(const char* caption) {
  const unsigned key = Fl_Widget::label_shortcut(caption);
  if (key == 0 || key >= 128 || (Fl::event_state() & (FL_CTRL | FL_META))) return false;
  const int pressed = Fl::event_key();
  return pressed < 128 && std::tolower(pressed) == std::tolower(static_cast<int>(key));
}

bool IsEnter() { return Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter; }

// --- Widgets ---

class LabelBox : public Fl_Box {
 public:
  LabelBox(int x, int y, int w, int h, bool accessKeys) : Fl_Box(FL_FLAT_BOX, x, y, w, h, nullptr) {
    if (accessKeys) set_flag(SHORTCUT_LABEL);
    UsePlainText(*this);
  }
};

// The edit box leaves Alt+letter to the access keys.
class EditInput : public Fl_Input {
 public:
  EditInput(int x, int y, int w, int h) : Fl_Input(x, y, w, h) {}
  int handle(int event) override {
    if (event == FL_KEYBOARD && (Fl::event_state() & FL_ALT)) return 0;
    return Fl_Input::handle(event);
  }
};

// A push button that also answers Enter (when it is the default button, or
// has the focus), Escape (when it is the cancel button) and its access key.
class PushButton : public Fl_Button {
 public:
  PushButton(int x, int y, int w, int h) : Fl_Button(x, y, w, h) { UsePlainText(*this); }
  bool IsDefault = false;
  bool IsCancel = false;

  int handle(int event) override {
    if (event == FL_KEYBOARD && Fl::focus() == this && IsEnter()) return Press();
    if (event == FL_SHORTCUT) {
      if (IsDefault && IsEnter()) return Press();
      if (IsCancel && Fl::event_key() == FL_Escape) return Press();
      if (IsAccessKey(label())) return Press();
      return 0;
    }
    return Fl_Button::handle(event);
  }

 private:
  int Press() {
    simulate_key_action();
    do_callback();
    return 1;
  }
};

class CheckInput : public Fl_Check_Button {
 public:
  CheckInput(int x, int y, int w, int h) : Fl_Check_Button(x, y, w, h) { UsePlainText(*this); }
  int handle(int event) override {
    if (event == FL_SHORTCUT) {
      if (!IsAccessKey(label())) return 0;
      value(!value());
      take_focus();
      do_callback();
      return 1;
    }
    return Fl_Check_Button::handle(event);
  }
};

class FltkApplication;
class FltkForm;

class FltkLabel final : public Label {
 public:
  explicit FltkLabel(LabelBox& widget) : box(widget) {}
  void SetCaption(std::string_view text) override {
    caption = text;
    box.copy_label(caption.c_str());
    box.redraw();
  }
  std::string Caption() const override { return caption; }

 private:
  LabelBox& box;
  std::string caption;
};

class FltkEdit final : public Edit {
 public:
  explicit FltkEdit(EditInput& widget) : input(widget) {}
  void Focus() override { input.take_focus(); }
  bool HasFocus() const override { return Fl::focus() == &input; }
  void SetText(std::string_view text) override { input.value(text.data(), static_cast<int>(text.size())); }
  std::string Text() const override { return std::string(input.value(), static_cast<std::size_t>(input.size())); }

 private:
  EditInput& input;
};

class FltkCheckBox final : public CheckBox {
 public:
  explicit FltkCheckBox(CheckInput& widget) : box(widget) {}
  void Focus() override { box.take_focus(); }
  bool HasFocus() const override { return Fl::focus() == &box; }
  void SetChecked(bool checked) override { box.value(checked ? 1 : 0); }
  bool Checked() const override { return box.value() != 0; }

 private:
  CheckInput& box;
};

class FltkButton final : public Button {
 public:
  FltkButton(PushButton& widget, FltkForm& owner, int result)
      : button(widget), form(owner), modalResult(result) {}
  void Focus() override { button.take_focus(); }
  bool HasFocus() const override { return Fl::focus() == &button; }
  void SetCaption(std::string_view text) override {
    caption = text;
    button.copy_label(caption.c_str());
  }
  std::string Caption() const override { return caption; }
  void Clicked();

 private:
  PushButton& button;
  FltkForm& form;
  int modalResult;
  std::string caption;
};

// The bar keeps the 32-bit range and position itself and shows their ratio.
class FltkProgressBar final : public ProgressBar {
 public:
  explicit FltkProgressBar(Fl_Progress& widget) : bar(widget) { Show(); }
  void SetRange(std::int32_t value) override {
    max = value;
    Show();
  }
  void SetPosition(std::int32_t value) override {
    position = value;
    Show();
  }
  std::int32_t Max() const override { return max; }
  std::int32_t Position() const override { return position; }

 private:
  void Show() {
    float share = 0.0f;
    if (position > 0) share = max <= 0 || position >= max ? 1.0f : static_cast<float>(position) / static_cast<float>(max);
    bar.value(share);
  }
  Fl_Progress& bar;
  std::int32_t max = 100;
  std::int32_t position = 0;
};

// --- Forms ---

class FormWindow : public Fl_Double_Window {
 public:
  FormWindow(int w, int h) : Fl_Double_Window(w, h) {}
};

class FltkForm final : public Form {
 public:
  FltkForm(FltkApplication& app, FormStyle style, std::string_view caption, int clientWidth, int clientHeight);
  ~FltkForm() override;

  Label& AddLabel(Rect rect, std::string_view caption, LabelStyle style) override;
  Edit& AddEdit(Rect rect) override;
  CheckBox& AddCheckBox(Rect rect, std::string_view caption) override;
  Button& AddButton(Rect rect, std::string_view caption, ButtonStyle style) override;
  ProgressBar& AddProgressBar(Rect rect) override;
  void SetCaption(std::string_view caption) override;
  std::string Caption() const override { return caption; }
  Rect OuterBounds() const override;
  void MoveOuterTo(int left, int top) override;
  int ShowModal() override;

  FormWindow& Window() { return window; }
  void SetIconCaption(std::string_view text);
  void EndModal(int result);
  bool InModal() const { return inModal; }
  // Right after every show(): the frame's buttons; at the first showing
  // also the focus in the first control.
  void Shown();

 private:
  static void WindowCallback(Fl_Widget*, void* data);
  void UpdateLabels();

  FltkApplication& app;
  FormStyle style;
  // The window keeps pointers to both captions, so they outlive it.
  std::string caption;
  std::string iconCaption;
  FormWindow window;
  std::vector<std::unique_ptr<Label>> labels;
  std::vector<std::unique_ptr<Control>> controls;
  std::vector<std::unique_ptr<ProgressBar>> bars;
  Fl_Widget* firstFocus = nullptr;
  bool everShown = false;
  bool inModal = false;
  int modalResult = ModalNone;
};

class FltkApplication final : public Application {
 public:
  FltkApplication() = default;
  ~FltkApplication() override = default;

  std::unique_ptr<Form> NewForm(FormStyle style, std::string_view caption, int clientWidth,
                                int clientHeight) override;
  void SetTitle(std::string_view title) override;
  std::string Title() const override { return title; }
  void SetIcon(const Icon& icon) override;
  void Run(Form& main) override;
  void ProcessPendingEvents() override { Fl::check(); }
  void RequestQuit() override { quitRequested = true; }
  bool QuitRequested() const override { return quitRequested; }
  void SetBusyCursor(bool busy) override;
  void ShowInfo(std::string_view text) override { MessageBox(text, false); }
  bool AskYesNo(std::string_view question) override { return MessageBox(question, true); }
  bool ChooseFile(std::string& path) override;

  FltkForm* MainForm() const { return mainForm; }
  void Forget(FltkForm* form) {
    if (mainForm == form) mainForm = nullptr;
  }
  // The main form's frame thickness, taken for windows not shown yet.
  Extents MainExtents() const { return mainExtents; }
  bool Busy() const { return busy; }
  // Counts SetBusyCursor calls, so a modal form can tell whether the
  // cursor was set while it was up.
  unsigned CursorChanges() const { return cursorChanges; }

 private:
  bool MessageBox(std::string_view text, bool question);
  // Where a window of the given outer size goes to be centred over the
  // main form, or over the screen when there is none on screen.
  void CentreOverMain(int outerWidth, int outerHeight, int& left, int& top) const;

  std::string title;
  FltkForm* mainForm = nullptr;
  Extents mainExtents;
  std::vector<unsigned char> iconPixels;
  std::unique_ptr<Fl_RGB_Image> iconImage;
  bool quitRequested = false;
  bool busy = false;
  unsigned cursorChanges = 0;
};

void FltkButton::Clicked() {
  if (OnClick) OnClick();
  if (modalResult != ModalNone) form.EndModal(modalResult);
}

FltkForm::FltkForm(FltkApplication& owner, FormStyle formStyle, std::string_view text, int clientWidth,
                   int clientHeight)
    : app(owner), style(formStyle), caption(text), window(clientWidth, clientHeight) {
  window.end();
  window.size_range(clientWidth, clientHeight, clientWidth, clientHeight);
  window.callback(WindowCallback, this);
  window.xclass("korvane-selfbuild");
  UpdateLabels();
}

FltkForm::~FltkForm() {
  app.Forget(this);
  window.hide();
}

void FltkForm::UpdateLabels() {
  window.label(caption.c_str(), iconCaption.empty() ? caption.c_str() : iconCaption.c_str());
}

void FltkForm::SetCaption(std::string_view text) {
  caption = text;
  UpdateLabels();
}

void FltkForm::SetIconCaption(std::string_view text) {
  iconCaption = text;
  UpdateLabels();
}

Label& FltkForm::AddLabel(Rect r, std::string_view text, LabelStyle labelStyle) {
  auto* box = new LabelBox(r.Left, r.Top, r.Width, r.Height, true);
  // A wrapping label keeps to its area; a one-line label is sized to its
  // text, so it may reach past its rectangle.
  Fl_Align align = FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE;
  if (labelStyle.WordWrap) align |= FL_ALIGN_WRAP | FL_ALIGN_CLIP;
  box->align(align);
  window.add(box);
  labels.push_back(std::make_unique<FltkLabel>(*box));
  labels.back()->SetCaption(text);
  return *labels.back();
}

Edit& FltkForm::AddEdit(Rect r) {
  auto* input = new EditInput(r.Left, r.Top, r.Width, r.Height);
  input->textsize(TextSize);
  input->textfont(FL_HELVETICA);
  window.add(input);
  if (!firstFocus) firstFocus = input;
  auto edit = std::make_unique<FltkEdit>(*input);
  Edit& result = *edit;
  controls.push_back(std::move(edit));
  return result;
}

CheckBox& FltkForm::AddCheckBox(Rect r, std::string_view text) {
  auto* box = new CheckInput(r.Left, r.Top, r.Width, r.Height);
  box->copy_label(std::string(text).c_str());
  window.add(box);
  if (!firstFocus) firstFocus = box;
  auto check = std::make_unique<FltkCheckBox>(*box);
  CheckBox& result = *check;
  controls.push_back(std::move(check));
  return result;
}

Button& FltkForm::AddButton(Rect r, std::string_view text, ButtonStyle buttonStyle) {
  auto* push = new PushButton(r.Left, r.Top, r.Width, r.Height);
  push->IsDefault = buttonStyle.Default;
  push->IsCancel = buttonStyle.Cancel;
  window.add(push);
  if (!firstFocus) firstFocus = push;
  auto button = std::make_unique<FltkButton>(*push, *this, buttonStyle.ModalResult);
  button->SetCaption(text);
  push->callback([](Fl_Widget*, void* data) { static_cast<FltkButton*>(data)->Clicked(); }, button.get());
  Button& result = *button;
  controls.push_back(std::move(button));
  return result;
}

ProgressBar& FltkForm::AddProgressBar(Rect r) {
  auto* bar = new Fl_Progress(r.Left, r.Top, r.Width, r.Height);
  bar->minimum(0.0f);
  bar->maximum(1.0f);
  bar->selection_color(FL_DARK_BLUE);
  window.add(bar);
  bars.push_back(std::make_unique<FltkProgressBar>(*bar));
  return *bars.back();
}

Rect FltkForm::OuterBounds() const {
  Rect outer;
  Extents extents;
  if (FrameOf(const_cast<FormWindow&>(window), outer, extents)) return outer;
  const Extents guess = app.MainExtents();
  return {window.x() - guess.Left, window.y() - guess.Top, window.w() + guess.Left + guess.Right,
          window.h() + guess.Top + guess.Bottom};
}

void FltkForm::MoveOuterTo(int left, int top) {
  Rect outer;
  Extents extents = app.MainExtents();
  FrameOf(window, outer, extents);
  window.position(left + extents.Left, top + extents.Top);
}

void FltkForm::Shown() {
  DescribeFrame(window, style == FormStyle::Dialog);  // every showing makes a new X window
  if (everShown) return;
  everShown = true;
  if (firstFocus) firstFocus->take_focus();
}

void FltkForm::EndModal(int result) {
  if (!inModal) return;
  modalResult = result;
  inModal = false;
}

void FltkForm::WindowCallback(Fl_Widget*, void* data) {
  auto* form = static_cast<FltkForm*>(data);
  // Escape reaches the window only when no cancel button took it.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
  if (form->inModal) {
    form->EndModal(ModalCancel);
  } else if (form->OnCloseRequest) {
    form->OnCloseRequest();
  }
}

int FltkForm::ShowModal() {
  if (OnShow) OnShow();
  if (app.QuitRequested()) return ModalCancel;
  inModal = true;
  modalResult = ModalNone;
  // The normal arrow while the form is up; the busy cursor of a running
  // rebuild comes back when it closes, unless the cursor was set meanwhile.
  const bool wasBusy = app.Busy();
  if (wasBusy) app.SetBusyCursor(false);
  const unsigned cursorChanges = app.CursorChanges();
  window.set_modal();
  window.show();
  Shown();
  while (inModal && window.shown()) {
    Fl::wait();
    if (app.QuitRequested()) EndModal(ModalCancel);
  }
  if (inModal) EndModal(ModalCancel);
  window.hide();
  if (wasBusy && app.CursorChanges() == cursorChanges) app.SetBusyCursor(true);
  return modalResult;
}

// --- Application ---

std::unique_ptr<Form> FltkApplication::NewForm(FormStyle style, std::string_view caption, int clientWidth,
                                               int clientHeight) {
  auto form = std::make_unique<FltkForm>(*this, style, caption, clientWidth, clientHeight);
  if (!mainForm) {
    mainForm = form.get();
    mainForm->SetIconCaption(title);
  }
  return form;
}

void FltkApplication::SetTitle(std::string_view text) {
  title = text;
  if (mainForm) mainForm->SetIconCaption(title);
}

void FltkApplication::SetIcon(const Icon& icon) {
  iconPixels.resize(32 * 32 * 4);
  for (std::size_t i = 0; i < icon.Pixels.size(); ++i) {
    const std::uint32_t argb = icon.Pixels[i];
    iconPixels[4 * i + 0] = static_cast<unsigned char>(argb >> 16);
    iconPixels[4 * i + 1] = static_cast<unsigned char>(argb >> 8);
    iconPixels[4 * i + 2] = static_cast<unsigned char>(argb);
    iconPixels[4 * i + 3] = static_cast<unsigned char>(argb >> 24);
  }
  iconImage = std::make_unique<Fl_RGB_Image>(iconPixels.data(), 32, 32, 4);
  Fl_Window::default_icon(iconImage.get());
}

void FltkApplication::Run(Form& main) {
  auto& form = static_cast<FltkForm&>(main);
  FormWindow& window = form.Window();
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  window.position(sx + (sw - window.w()) / 2, sy + (sh - window.h()) / 2);
  window.show();
  form.Shown();
  window.wait_for_expose();
  // Centre the outer rectangle, now that the frame can be measured.
  Rect outer;
  if (FrameOf(window, outer, mainExtents)) {
    const int left = sx + (sw - outer.Width) / 2;
    const int top = sy + (sh - outer.Height) / 2;
    if (left != outer.Left || top != outer.Top) form.MoveOuterTo(left, top);
  }
  Fl::flush();
  if (form.OnFirstActivate) form.OnFirstActivate();
  while (!quitRequested && Fl::first_window()) Fl::wait();
  while (Fl_Window* open = Fl::first_window()) open->hide();
}

void FltkApplication::SetBusyCursor(bool on) {
  busy = on;
  ++cursorChanges;
  // A modal box or dialog keeps the arrow over itself.
  for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
    if (!w->modal()) w->cursor(on ? FL_CURSOR_WAIT : FL_CURSOR_DEFAULT);
  }
  Fl::flush();
}

void FltkApplication::CentreOverMain(int outerWidth, int outerHeight, int& left, int& top) const {
  Rect over;
  if (mainForm && mainForm->Window().shown()) {
    over = mainForm->OuterBounds();
  } else {
    Fl::screen_xywh(over.Left, over.Top, over.Width, over.Height, 0);
  }
  left = over.Left + (over.Width - outerWidth) / 2;
  top = over.Top + (over.Height - outerHeight) / 2;
}

// The round icon of a message box, drawn: "i" for information, "?" for a question.
class BoxIcon : public Fl_Widget {
 public:
  BoxIcon(int left, int top, bool isQuestion) : Fl_Widget(left, top, 32, 32), question(isQuestion) {}
  void draw() override {
    fl_color(fl_rgb_color(0x1E, 0x5A, 0xC8));
    fl_pie(x(), y(), 32, 32, 0, 360);
    fl_color(FL_WHITE);
    fl_font(FL_TIMES_BOLD, 24);
    fl_draw(question ? "?" : "i", x(), y(), 32, 32, FL_ALIGN_CENTER, nullptr, 0);
  }

 private:
  bool question;
};

bool FltkApplication::MessageBox(std::string_view text, bool question) {
  constexpr int Margin = 12, IconSize = 32, Gap = 12, ButtonWidth = 75, ButtonHeight = 23, ButtonGap = 6;
  const std::string message(text);
  fl_font(FL_HELVETICA, TextSize);
  int textWidth = 360, textHeight = 0;
  fl_measure(message.c_str(), textWidth, textHeight, 0);
  textWidth = std::max(textWidth, 1);
  const int bodyHeight = std::max(IconSize, textHeight);
  const int buttons = question ? 2 : 1;
  const int buttonsWidth = buttons * ButtonWidth + (buttons - 1) * ButtonGap;
  // Wide enough for the caption too, in a title bar font that is commonly
  // larger and bold, next to the frame's icon and buttons.
  fl_font(FL_HELVETICA_BOLD, TextSize + 3);
  const int captionWidth = static_cast<int>(fl_width(title.c_str())) + 120;
  const int width =
      std::max({Margin + IconSize + Gap + textWidth + Margin, buttonsWidth + 2 * Margin, captionWidth});
  const int height = Margin + bodyHeight + Gap + ButtonHeight + Margin;

  int answer = -1;
  struct Box : Fl_Double_Window {
    Box(int w, int h) : Fl_Double_Window(w, h) {}
    int* Answer = nullptr;
    bool Question = false;
  } box(width, height);
  box.label(title.c_str());
  box.size_range(width, height, width, height);
  // An instance name of their own, so that window managers (and tests)
  // can tell message boxes from the program's windows.
  box.xclass("korvane-message");
  box.Answer = &answer;
  box.Question = question;
  // The close box answers OK; a question waits for Yes or No.
  box.callback([](Fl_Widget* w, void*) {
    auto* b = static_cast<Box*>(w);
    if (b->Question || (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape)) return;
    *b->Answer = 1;
  });
  new BoxIcon(Margin, Margin, question);
  auto* label = new LabelBox(Margin + IconSize + Gap, Margin + (bodyHeight - textHeight) / 2, textWidth,
                             textHeight, false);
  label->copy_label(message.c_str());
  label->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE | (question ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT));
  const int buttonsTop = height - Margin - ButtonHeight;
  int left = (width - buttonsWidth) / 2;
  auto addButton = [&](const char* caption, int value, bool isDefault, bool isCancel) {
    auto* button = new PushButton(left, buttonsTop, ButtonWidth, ButtonHeight);
    button->copy_label(caption);
    button->IsDefault = isDefault;
    button->IsCancel = isCancel;
    button->callback([](Fl_Widget* w, void* data) {
      *static_cast<Box*>(w->window())->Answer = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    }, reinterpret_cast<void*>(static_cast<std::intptr_t>(value)));
    left += ButtonWidth + ButtonGap;
    return button;
  };
  Fl_Widget* first = question ? addButton("&Yes", 1, true, false) : addButton("OK", 1, true, true);
  if (question) addButton("&No", 0, false, false);
  box.end();

  int boxLeft = 0, boxTop = 0;
  const Extents frame = mainExtents;
  CentreOverMain(width + frame.Left + frame.Right, height + frame.Top + frame.Bottom, boxLeft, boxTop);
  box.position(boxLeft + frame.Left, boxTop + frame.Top);
  box.set_modal();
  box.show();
  DescribeFrame(box, true);
  first->take_focus();
  while (answer < 0 && box.shown()) Fl::wait();
  box.hide();
  return answer == 1;
}

bool FltkApplication::ChooseFile(std::string& path) {
  std::string start = path;
  for (;;) {
    Fl_File_Chooser chooser(".", "*", Fl_File_Chooser::SINGLE, "Open");
    chooser.preview(0);
    if (!start.empty()) chooser.value(start.c_str());
    chooser.show();
    while (chooser.shown()) Fl::wait();
    if (chooser.count() == 0 || !chooser.value()) return false;
    const std::string chosen = chooser.value();
    struct stat info;
    if (::stat(chosen.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
      path = chosen;
      return true;
    }
    // Only an existing file can be confirmed: say so and ask again.
    ShowInfo(chosen + "\nFile not found.\nCheck the file name and try again.");
    start = chosen;
  }
}

}  // namespace

std::unique_ptr<Application> OpenNativeApplication() {
  // Every X call, FLTK's included, goes through the loaded libraries: none
  // before they are all there.
  if (!xlibs::Load()) return nullptr;
  Display* display = XOpenDisplay(nullptr);
  if (!display) return nullptr;
  fl_open_display(display);
  Atoms.MotifHints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  Atoms.WindowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  Atoms.TypeDialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  Atoms.TypeNormal = XInternAtom(display, "_NET_WM_WINDOW_TYPE_NORMAL", False);
  Fl::set_font(FL_HELVETICA, TextFont);
  Fl::set_labeltype(PlainLabel, DrawPlainLabel, MeasurePlainLabel);
  FL_NORMAL_SIZE = TextSize;
  Fl::visible_focus(1);
  return std::make_unique<FltkApplication>();
}

}  // namespace gui

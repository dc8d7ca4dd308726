// The FLTK backend of the widget layer, for X11: forms, controls, message
// boxes and the file chooser, with the event model of gui/Gui.h.
// For Fl_X in FL/x.H: whether a shown window has had its first expose yet.
#define FL_INTERNALS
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
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "gui/Gui.h"
#include "gui/Layout.h"
#include "gui/fltk/LayoutReport.h"
#include "gui/fltk/XLibraries.h"

namespace gui {
namespace {

// The font closest to the layout's: Arial's metrics. Fontconfig picks the
// system's sans-serif face when it is not installed.
constexpr const char* TextFont = "Liberation Sans";
const Fl_Labeltype PlainLabel = FL_FREE_LABELTYPE;

// The screen's density, read when the display opens. The windows are laid
// out for 96 dots per inch: their rectangles and client sizes are drawn
// Scale times larger, and their text is 8 points at the screen's density
// (11 pixels at 96). FLTK 1.3 scales nothing itself.
struct ScreenDensity {
  double Dpi = 96;
  double Scale = 1;
  Fl_Fontsize TextSize = 11;
};
ScreenDensity Density;

// A length of the 96-dot layout on this screen.
int Scaled(int length) { return static_cast<int>(std::lround(length * Density.Scale)); }

// Edges are scaled rather than sizes, so that controls that touch at 96 dots
// per inch still touch.
Rect Scaled(Rect r) {
  const int left = Scaled(r.Left);
  const int top = Scaled(r.Top);
  return {left, top, Scaled(r.Left + r.Width) - left, Scaled(r.Top + r.Height) - top};
}

// The resource that desktops set for their text (what Xft programs
// follow), else the size the screen reports, else 96.
double ReadDpi(Display* display) {
  constexpr double Lowest = 24, Highest = 960;  // anything else is a broken setting
  if (const char* value = XGetDefault(display, "Xft", "dpi")) {
    char* end = nullptr;
    const double dpi = std::strtod(value, &end);
    if (end != value && dpi >= Lowest && dpi <= Highest) return dpi;
  }
  const int screen = DefaultScreen(display);
  const int millimetres = DisplayWidthMM(display, screen);
  if (millimetres > 0) {
    const double dpi = DisplayWidth(display, screen) * 25.4 / millimetres;
    if (dpi >= Lowest && dpi <= Highest) return dpi;
  }
  return 96;
}

// Quarter steps, as desktops offer them (125%, 150%, 200%); never smaller
// than the layout as made, and at most 4x, where a window still fits on
// the screen such a density comes with.
ScreenDensity DensityFor(double dpi) {
  ScreenDensity density;
  density.Dpi = dpi;
  density.Scale = std::clamp(std::round(dpi / 96 * 4) / 4, 1.0, 4.0);
  constexpr double TextPoints = 8;
  density.TextSize = static_cast<Fl_Fontsize>(std::lround(TextPoints * 96 * density.Scale / 72));
  return density;
}

// The layout report, for the tests: null unless the environment asks for it.
LayoutReport* Report = nullptr;

// Labels drawn without FLTK's '@' symbols, so a description holding '@'
// shows as written; '&' still marks an access key where the widget asks.
void DrawPlainLabel(const Fl_Label* label, int x, int y, int w, int h, Fl_Align align) {
  fl_font(label->font, label->size);
  fl_color(static_cast<Fl_Color>(label->color));
  fl_draw(label->value, x, y, w, h, align, label->image, 0);
  if (Report) Report->CaptionDrawn(label->value, {x, y, w, h}, (align & FL_ALIGN_WRAP) != 0);
}

void MeasurePlainLabel(const Fl_Label* label, int& w, int& h) {
  fl_font(label->font, label->size);
  fl_measure(label->value, w, h, 0);
}

void UsePlainText(Fl_Widget& widget) {
  widget.labeltype(PlainLabel);
  widget.labelfont(FL_HELVETICA);
  widget.labelsize(Density.TextSize);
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

// How long a window may take to come up on the screen (its first expose)
// and to get to where it was moved. A window manager that is slow under
// load gets there well within it; one that never maps or never moves the
// window must not hold the program for ever: after this it goes on.
constexpr std::chrono::milliseconds ExposeWait{5000};
constexpr std::chrono::milliseconds MoveWait{2000};

// Handles events until the window has had its first expose, or it closed,
// or ExposeWait is over; true when it was exposed. FLTK's own
// wait_for_expose waits without end.
bool WaitForFirstExpose(Fl_Window& window) {
  const auto deadline = std::chrono::steady_clock::now() + ExposeWait;
  for (;;) {
    if (!window.shown()) return false;
    const Fl_X* x = Fl_X::i(&window);
    if (x && !x->wait_for_expose) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    Fl::wait(std::chrono::duration<double>(left).count());
  }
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

// --- Captions that fit ---

enum class ControlKind { Label, WrappingLabel, Edit, CheckBox, Button, ProgressBar };

const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::Label: return "label";
    case ControlKind::WrappingLabel: return "wrapping-label";
    case ControlKind::Edit: return "edit";
    case ControlKind::CheckBox: return "check-box";
    case ControlKind::Button: return "button";
    case ControlKind::ProgressBar: return "progress-bar";
  }
  return "?";
}

// How far in from the control's edges FLTK draws its caption: inside the
// box's frame, 3 pixels in from a left- or right-aligned side (Fl_Box and
// Fl_Button), or right of the check box's square, which is as large as the
// text (Fl_Light_Button).
Extents CaptionInsets(const Fl_Widget& widget, ControlKind kind) {
  const Fl_Boxtype box = widget.box();
  Extents insets{Fl::box_dx(box), Fl::box_dy(box), Fl::box_dw(box) - Fl::box_dx(box),
                 Fl::box_dh(box) - Fl::box_dy(box)};
  if (kind == ControlKind::CheckBox) return {widget.labelsize() + 2 * (Fl::box_dx(box) + 2), 0, 0, 0};
  if (widget.align() & (FL_ALIGN_LEFT | FL_ALIGN_RIGHT)) {
    insets.Left += 3;
    insets.Right += 3;
  }
  return insets;
}

// The caption's size in the control's own font, measured as it is drawn:
// the '&' of an access key takes no room.
struct WidgetFlags : Fl_Widget {
  static bool AccessKeys(const Fl_Widget& widget) {
    unsigned (Fl_Widget::*flags)() const = &WidgetFlags::flags;
    return ((widget.*flags)() & SHORTCUT_LABEL) != 0;
  }
};

void CaptionSize(const Fl_Widget& widget, int& width, int& height) {
  width = 0;
  height = 0;
  fl_draw_shortcut = WidgetFlags::AccessKeys(widget) ? 1 : 0;
  widget.measure_label(width, height);
  fl_draw_shortcut = 0;
}

using layout::Span;
using layout::Spread;

// Hands a window that is on screen to the layout report, once its captions
// are drawn.
void ReportShown(Fl_Window& window, const char* kind, std::span<const ReportedControl> controls) {
  if (!Report || !window.shown()) return;
  WaitForFirstExpose(window);
  Fl::flush();
  Rect outer{window.x(), window.y(), window.w(), window.h()};
  Extents extents;
  FrameOf(window, outer, extents);
  Report->WindowShown({kind, &window, outer.Width, outer.Height, Density.Dpi, Density.Scale, Density.TextSize},
                      controls);
}

// --- Widgets ---

// A label's access key moves the focus to the control after it (the box
// it names), as on Windows.
class LabelBox : public Fl_Box {
 public:
  LabelBox(int x, int y, int w, int h, bool accessKeys) : Fl_Box(FL_FLAT_BOX, x, y, w, h, nullptr) {
    if (accessKeys) set_flag(SHORTCUT_LABEL);
    UsePlainText(*this);
  }
  int handle(int event) override {
    if (event != FL_SHORTCUT || !(flags() & SHORTCUT_LABEL) || !IsAccessKey(label())) return Fl_Box::handle(event);
    Fl_Group* group = parent();
    const int next = group ? group->find(this) + 1 : 0;
    if (!group || next >= group->children()) return 0;
    group->child(next)->take_focus();
    return 1;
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

  // The default button is drawn with a dark frame around it, as the
  // button that Enter presses.
  void draw() override {
    Fl_Button::draw();
    if (!IsDefault) return;
    fl_color(FL_BLACK);
    // As thick as one pixel at 96 dots per inch is.
    for (int inset = 0; inset < Scaled(1); ++inset) fl_rect(x() + inset, y() + inset, w() - 2 * inset, h() - 2 * inset);
  }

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
  FltkLabel(LabelBox& widget, FltkForm& owner) : box(widget), form(owner) {}
  void SetCaption(std::string_view text) override;
  std::string Caption() const override { return caption; }

 private:
  LabelBox& box;
  FltkForm& form;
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
  void SetCaption(std::string_view text) override;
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
  // Grows controls whose captions do not fit, and the window with them.
  void FitCaptions();
  // Hands the form to the layout report, if there is one.
  void ReportLayout();
  void SetIconCaption(std::string_view text);
  void EndModal(int result);
  bool InModal() const { return inModal; }
  // Right after every show(): the frame's buttons; at the first showing
  // also the focus in the first control.
  void Shown();

 private:
  static void WindowCallback(Fl_Widget*, void* data);
  void UpdateLabels();
  void Place(Fl_Widget& widget, ControlKind kind, Rect rect);

  // A control with its rectangle on this screen before any caption made it
  // grow, and how much it has grown (never less than before, so that a
  // window does not jump when a caption changes back and forth).
  struct Placed {
    Fl_Widget* Widget;
    ControlKind Kind;
    Rect Planned;
    int GrowWidth = 0;
    int GrowHeight = 0;
  };

  FltkApplication& app;
  FormStyle style;
  // The window keeps pointers to both captions, so they outlive it.
  std::string caption;
  std::string iconCaption;
  int plannedWidth;
  int plannedHeight;
  FormWindow window;
  std::vector<Placed> placed;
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
  bool AskYesNo(std::string_view question, bool noByDefault) override {
    return MessageBox(question, true, noByDefault);
  }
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
  bool MessageBox(std::string_view text, bool question, bool noByDefault = false);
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

void FltkLabel::SetCaption(std::string_view text) {
  caption = text;
  box.copy_label(caption.c_str());
  box.redraw();
  form.FitCaptions();
}

void FltkButton::SetCaption(std::string_view text) {
  caption = text;
  button.copy_label(caption.c_str());
  form.FitCaptions();
}

void FltkButton::Clicked() {
  if (OnClick) OnClick();
  if (modalResult != ModalNone) form.EndModal(modalResult);
}

FltkForm::FltkForm(FltkApplication& owner, FormStyle formStyle, std::string_view text, int clientWidth,
                   int clientHeight)
    : app(owner),
      style(formStyle),
      caption(text),
      plannedWidth(Scaled(clientWidth)),
      plannedHeight(Scaled(clientHeight)),
      window(plannedWidth, plannedHeight) {
  window.end();
  window.size_range(plannedWidth, plannedHeight, plannedWidth, plannedHeight);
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

void FltkForm::Place(Fl_Widget& widget, ControlKind kind, Rect rect) {
  window.add(widget);
  placed.push_back({&widget, kind, Scaled(rect)});
  FitCaptions();
}

void FltkForm::FitCaptions() {
  for (Placed& p : placed) {
    const Extents insets = CaptionInsets(*p.Widget, p.Kind);
    if (p.Kind == ControlKind::WrappingLabel) {
      // A wrapping label keeps its width: its text wraps inside it, and it
      // grows down as far as the wrapped lines need (a description of the
      // full 255 bytes is shown whole), pushing the controls below it.
      // A word longer than a line cannot wrap: the label grows across to it.
      const int wrapWidth = p.Planned.Width - insets.Left - insets.Right;
      int width = wrapWidth;
      int height = 0;
      if (wrapWidth > 0) p.Widget->measure_label(width, height);
      p.GrowWidth = std::max(0, width - wrapWidth);
      p.GrowHeight = std::max(0, height + insets.Top + insets.Bottom - p.Planned.Height);
      continue;
    }
    if (p.Kind != ControlKind::Label && p.Kind != ControlKind::CheckBox && p.Kind != ControlKind::Button) continue;
    int width = 0;
    int height = 0;
    CaptionSize(*p.Widget, width, height);
    p.GrowWidth = std::max(p.GrowWidth, width + insets.Left + insets.Right - p.Planned.Width);
    p.GrowHeight = std::max(p.GrowHeight, height + insets.Top + insets.Bottom - p.Planned.Height);
  }
  std::vector<Span> across(placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Rect& r = placed[i].Planned;
    across[i] = {r.Left, r.Width, placed[i].GrowWidth, r.Top, r.Top + r.Height};
  }
  const int spacing = Scaled(6);
  const int width = Spread(across, plannedWidth, spacing);
  // Down the form, with the controls where they are now across it.
  std::vector<Span> down(placed.size());
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Rect& r = placed[i].Planned;
    down[i] = {r.Top, r.Height, placed[i].GrowHeight, across[i].NewStart, across[i].NewStart + across[i].NewLength};
  }
  const int height = Spread(down, plannedHeight, spacing);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    Fl_Widget& widget = *placed[i].Widget;
    const int x = across[i].NewStart, y = down[i].NewStart, w = across[i].NewLength, h = down[i].NewLength;
    if (x != widget.x() || y != widget.y() || w != widget.w() || h != widget.h()) widget.resize(x, y, w, h);
  }
  if (width != window.w() || height != window.h()) {
    window.size_range(width, height, width, height);
    window.size(width, height);
  }
}

Label& FltkForm::AddLabel(Rect r, std::string_view text, LabelStyle labelStyle) {
  auto* box = new LabelBox(0, 0, 0, 0, true);
  // A wrapping label keeps to its area; a one-line label grows to its text.
  Fl_Align align = FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE;
  if (labelStyle.WordWrap) align |= FL_ALIGN_WRAP | FL_ALIGN_CLIP;
  box->align(align);
  labels.push_back(std::make_unique<FltkLabel>(*box, *this));
  Place(*box, labelStyle.WordWrap ? ControlKind::WrappingLabel : ControlKind::Label, r);
  labels.back()->SetCaption(text);
  return *labels.back();
}

Edit& FltkForm::AddEdit(Rect r) {
  auto* input = new EditInput(0, 0, 0, 0);
  input->textsize(Density.TextSize);
  input->textfont(FL_HELVETICA);
  Place(*input, ControlKind::Edit, r);
  if (!firstFocus) firstFocus = input;
  auto edit = std::make_unique<FltkEdit>(*input);
  Edit& result = *edit;
  controls.push_back(std::move(edit));
  return result;
}

CheckBox& FltkForm::AddCheckBox(Rect r, std::string_view text) {
  auto* box = new CheckInput(0, 0, 0, 0);
  box->copy_label(std::string(text).c_str());
  Place(*box, ControlKind::CheckBox, r);
  if (!firstFocus) firstFocus = box;
  auto check = std::make_unique<FltkCheckBox>(*box);
  CheckBox& result = *check;
  controls.push_back(std::move(check));
  return result;
}

Button& FltkForm::AddButton(Rect r, std::string_view text, ButtonStyle buttonStyle) {
  auto* push = new PushButton(0, 0, 0, 0);
  push->IsDefault = buttonStyle.Default;
  push->IsCancel = buttonStyle.Cancel;
  Place(*push, ControlKind::Button, r);
  if (!firstFocus) firstFocus = push;
  auto button = std::make_unique<FltkButton>(*push, *this, buttonStyle.ModalResult);
  button->SetCaption(text);
  push->callback([](Fl_Widget*, void* data) { static_cast<FltkButton*>(data)->Clicked(); }, button.get());
  Button& result = *button;
  controls.push_back(std::move(button));
  return result;
}

ProgressBar& FltkForm::AddProgressBar(Rect r) {
  auto* bar = new Fl_Progress(0, 0, 0, 0);
  bar->minimum(0.0f);
  bar->maximum(1.0f);
  bar->selection_color(FL_DARK_BLUE);
  Place(*bar, ControlKind::ProgressBar, r);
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
  const bool onScreen = FrameOf(window, outer, extents);
  const Rect before = outer;
  window.position(left + extents.Left, top + extents.Top);
  if (!onScreen || (before.Left == left && before.Top == top)) return;
  // The window manager moves the frame when it gets to the request; until
  // then the frame still reads where it was, and a dialog centred over this
  // window straight after would be centred over the old place. Waiting for
  // any move rather than for the exact spot: window managers differ in
  // where they put the frame for a given client position.
  const auto deadline = std::chrono::steady_clock::now() + MoveWait;
  while (FrameOf(window, outer, extents) && outer.Left == before.Left && outer.Top == before.Top &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void FltkForm::ReportLayout() {
  if (!Report) return;
  std::vector<ReportedControl> reported;
  for (const Placed& p : placed) reported.push_back({p.Widget, KindName(p.Kind)});
  ReportShown(window, style == FormStyle::Main ? "main" : "dialog", reported);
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
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
    if (!form->inModal && form->OnEscape) form->OnEscape();
    return;
  }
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
  ReportLayout();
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
  WaitForFirstExpose(window);
  // Centre the outer rectangle, now that the frame can be measured.
  Rect outer;
  if (FrameOf(window, outer, mainExtents)) {
    const int left = sx + (sw - outer.Width) / 2;
    const int top = sy + (sh - outer.Height) / 2;
    if (left != outer.Left || top != outer.Top) form.MoveOuterTo(left, top);
  }
  Fl::flush();
  if (form.OnFirstActivate) form.OnFirstActivate();
  // With the header's texts in place.
  form.ReportLayout();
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
  BoxIcon(int left, int top, int size, bool isQuestion) : Fl_Widget(left, top, size, size), question(isQuestion) {}
  void draw() override {
    fl_color(fl_rgb_color(0x1E, 0x5A, 0xC8));
    fl_pie(x(), y(), w(), h(), 0, 360);
    fl_color(FL_WHITE);
    fl_font(FL_TIMES_BOLD, w() * 3 / 4);
    fl_draw(question ? "?" : "i", x(), y(), w(), h(), FL_ALIGN_CENTER, nullptr, 0);
  }

 private:
  bool question;
};

bool FltkApplication::MessageBox(std::string_view text, bool question, bool noByDefault) {
  const int Margin = Scaled(12), IconSize = Scaled(32), Gap = Scaled(12), ButtonGap = Scaled(6);
  const char* const captions[2] = {question ? "&Yes" : "OK", "&No"};
  const int buttons = question ? 2 : 1;
  // Buttons as large as in the forms, or larger where a caption needs it.
  int buttonWidth = Scaled(75), buttonHeight = Scaled(23);
  {
    PushButton probe(0, 0, 0, 0);
    for (int i = 0; i < buttons; ++i) {
      probe.copy_label(captions[i]);
      int w = 0, h = 0;
      CaptionSize(probe, w, h);
      const Extents insets = CaptionInsets(probe, ControlKind::Button);
      buttonWidth = std::max(buttonWidth, w + insets.Left + insets.Right);
      buttonHeight = std::max(buttonHeight, h + insets.Top + insets.Bottom);
    }
  }
  const std::string message(text);
  fl_font(FL_HELVETICA, Density.TextSize);
  // Lines longer than this wrap at spaces, in the measure and on screen alike.
  int textWidth = Scaled(360), textHeight = 0;
  fl_measure(message.c_str(), textWidth, textHeight, 0);
  textWidth = std::max(textWidth, 1);
  const int bodyHeight = std::max(IconSize, textHeight);
  const int buttonsWidth = buttons * buttonWidth + (buttons - 1) * ButtonGap;
  // Wide enough for the caption too, in a title bar font that is commonly
  // larger and bold, next to the frame's icon and buttons.
  fl_font(FL_HELVETICA_BOLD, Density.TextSize + Scaled(3));
  const int captionWidth = static_cast<int>(fl_width(title.c_str())) + Scaled(120);
  const int width =
      std::max({Margin + IconSize + Gap + textWidth + Margin, buttonsWidth + 2 * Margin, captionWidth});
  const int height = Margin + bodyHeight + Gap + buttonHeight + Margin;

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
  // The close box answers OK, or No to a question (as Escape does, through
  // the cancel button).
  box.callback([](Fl_Widget* w, void*) {
    auto* b = static_cast<Box*>(w);
    if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) return;
    *b->Answer = b->Question ? 0 : 1;
  });
  new BoxIcon(Margin, Margin, IconSize, question);
  auto* label = new LabelBox(Margin + IconSize + Gap, Margin + (bodyHeight - textHeight) / 2, textWidth,
                             textHeight, false);
  label->copy_label(message.c_str());
  label->align(FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_WRAP | (question ? FL_ALIGN_RIGHT : FL_ALIGN_LEFT));
  // FLTK draws a side-aligned caption a few pixels in from its box: the box
  // reaches into the right margin by as much, so the text keeps its width.
  const Extents labelInsets = CaptionInsets(*label, ControlKind::Label);
  label->size(textWidth + labelInsets.Left + labelInsets.Right, textHeight + labelInsets.Top + labelInsets.Bottom);
  std::vector<ReportedControl> reported{{label, KindName(ControlKind::Label)}};
  const int buttonsTop = height - Margin - buttonHeight;
  int left = (width - buttonsWidth) / 2;
  auto addButton = [&](const char* caption, int value, bool isDefault, bool isCancel) {
    auto* button = new PushButton(left, buttonsTop, buttonWidth, buttonHeight);
    button->copy_label(caption);
    button->IsDefault = isDefault;
    button->IsCancel = isCancel;
    button->callback([](Fl_Widget* w, void* data) {
      *static_cast<Box*>(w->window())->Answer = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    }, reinterpret_cast<void*>(static_cast<std::intptr_t>(value)));
    left += buttonWidth + ButtonGap;
    reported.push_back({button, KindName(ControlKind::Button)});
    return button;
  };
  Fl_Widget* first = addButton(captions[0], 1, !noByDefault, !question);
  if (question) {
    Fl_Widget* no = addButton(captions[1], 0, noByDefault, true);
    if (noByDefault) first = no;
  }
  box.end();

  int boxLeft = 0, boxTop = 0;
  const Extents frame = mainExtents;
  CentreOverMain(width + frame.Left + frame.Right, height + frame.Top + frame.Bottom, boxLeft, boxTop);
  box.position(boxLeft + frame.Left, boxTop + frame.Top);
  box.set_modal();
  box.show();
  DescribeFrame(box, true);
  first->take_focus();
  ReportShown(box, "message", reported);
  while (answer < 0 && box.shown()) Fl::wait();
  box.hide();
  return answer == 1;
}

// Every widget below group, scaled where it lies in its window. Each is
// moved by itself: a group's own resize would move its children by its
// rules for a window that is dragged larger.
void ScaleWidgets(Fl_Group& group) {
  for (int i = 0; i < group.children(); ++i) {
    Fl_Widget& child = *group.child(i);
    const Rect r = Scaled(Rect{child.x(), child.y(), child.w(), child.h()});
    child.Fl_Widget::resize(r.Left, r.Top, r.Width, r.Height);
    if (Fl_Group* inner = child.as_group()) ScaleWidgets(*inner);
  }
  group.init_sizes();
}

bool FltkApplication::ChooseFile(std::string& path) {
  std::string start = path;
  for (;;) {
    Fl_File_Chooser chooser(".", "*", Fl_File_Chooser::SINGLE, "Open");
    chooser.preview(0);
    // The chooser is laid out for 96 dots per inch, like the forms, and its
    // text is FL_NORMAL_SIZE: it grows with the screen's density too.
    chooser.textsize(Density.TextSize);
    if (Fl_Window* window = chooser.newButton->window(); window && Density.Scale != 1) {
      window->Fl_Widget::resize(window->x(), window->y(), Scaled(window->w()), Scaled(window->h()));
      ScaleWidgets(*window);
    }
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
  Density = DensityFor(ReadDpi(display));
  FL_NORMAL_SIZE = Density.TextSize;
  Report = LayoutReport::FromEnvironment();
  Fl::visible_focus(1);
  return std::make_unique<FltkApplication>();
}

}  // namespace gui

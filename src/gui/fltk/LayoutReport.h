// The layout report of the FLTK backend: with SELFBUILD_LAYOUT_REPORT=path,
// every window appends its layout to that file once it is on screen, so that
// the tests of the windows at each screen density can check that no caption
// is cut. The backend holds one hook, null unless the report is asked for.
#pragma once

#include <span>
#include <vector>

#include "gui/Gui.h"

class Fl_Widget;
class Fl_Window;

namespace gui {

struct ReportedWindow {
  const char* Kind;  // "main", "dialog" or "message"
  const Fl_Window* Window;
  int OuterWidth;    // with the window manager's frame
  int OuterHeight;
  double Dpi;        // the screen's density, as the backend lays out for it
  double Scale;
  int TextSize;
};

struct ReportedControl {
  const Fl_Widget* Widget;
  const char* Kind;  // "label", "button", ...
};

class LayoutReport {
 public:
  // The report the environment asks for, or null. There is one report in
  // the program: it lives as long as the program.
  static LayoutReport* FromEnvironment();

  // A caption that was just drawn into area in the current font: its size
  // is measured as drawn (within the area's width where it wraps).
  void CaptionDrawn(const char* text, Rect area, bool wraps);
  // Appends a window that is on screen with its captions drawn.
  void WindowShown(const ReportedWindow& window, std::span<const ReportedControl> controls);

 private:
  struct DrawnCaption {
    const char* Text;  // the label's own string, which identifies its widget
    Rect Area;
    int Width;
    int Height;
  };

  const char* path = nullptr;
  std::vector<DrawnCaption> drawn;
};

}  // namespace gui

// Writing the FLTK backend's layout report.
#include "gui/fltk/LayoutReport.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace gui {
namespace {

void WriteEscaped(std::FILE* file, const char* text) {
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '\\') std::fputs("\\\\", file);
    else if (*c == '\n') std::fputs("\\n", file);
    else if (*c == '\t') std::fputs("\\t", file);
    else std::fputc(*c, file);
  }
}

LayoutReport Report;

}  // namespace

LayoutReport* LayoutReport::FromEnvironment() {
  Report.path = std::getenv("SELFBUILD_LAYOUT_REPORT");
  return Report.path ? &Report : nullptr;
}

void LayoutReport::CaptionDrawn(const char* text, Rect area, bool wraps) {
  if (!text) return;
  int width = wraps ? area.Width : 0;
  int height = 0;
  fl_measure(text, width, height, 0);
  const DrawnCaption caption{text, area, width, height};
  for (DrawnCaption& d : drawn) {
    if (d.Text == text) {
      d = caption;
      return;
    }
  }
  drawn.push_back(caption);
}

// One window's lines: "window" with its kind, client and outer sizes, the
// screen's size, the density, the scale and the text size; a "control" line
// for each control with its kind, rectangle, the area its caption was drawn
// into and the caption's size ("-" when it has not been drawn), and the
// caption; then "end". Tab-separated; texts with \\, \n and \t escaped.
void LayoutReport::WindowShown(const ReportedWindow& shown, std::span<const ReportedControl> controls) {
  std::FILE* file = std::fopen(path, "a");
  if (!file) return;
  const Fl_Window& window = *shown.Window;
  int sx = 0, sy = 0, sw = 0, sh = 0;
  Fl::screen_xywh(sx, sy, sw, sh, 0);
  std::fprintf(file, "window\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%.1f\t%.2f\t%d\t", shown.Kind, window.w(), window.h(),
               shown.OuterWidth, shown.OuterHeight, sw, sh, shown.Dpi, shown.Scale, shown.TextSize);
  WriteEscaped(file, window.label());
  std::fputc('\n', file);
  for (const ReportedControl& control : controls) {
    const Fl_Widget& w = *control.Widget;
    std::fprintf(file, "control\t%s\t%d\t%d\t%d\t%d", control.Kind, w.x(), w.y(), w.w(), w.h());
    const auto caption = std::find_if(drawn.begin(), drawn.end(),
                                      [&](const DrawnCaption& d) { return w.label() && d.Text == w.label(); });
    if (caption != drawn.end()) {
      std::fprintf(file, "\t%d\t%d\t%d\t%d\t%d\t%d\t", caption->Area.Left, caption->Area.Top, caption->Area.Width,
                   caption->Area.Height, caption->Width, caption->Height);
    } else {
      std::fputs("\t-\t-\t-\t-\t-\t-\t", file);
    }
    WriteEscaped(file, w.label());
    std::fputc('\n', file);
  }
  std::fputs("end\n", file);
  std::fclose(file);
}

}  // namespace gui

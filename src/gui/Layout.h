// The rule every widget backend lays a form out by when captions need more
// room than the 96-dot layout gave them, so that the windows keep one shape
// on every system.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace gui::layout {

// One axis of a form's layout: where each control lies along it (from the
// 96-dot layout, scaled), how much its caption makes it grow, and where it
// lies across it.
struct Span {
  int Start = 0;
  int Length = 0;
  int Grow = 0;
  int CrossStart = 0;
  int CrossEnd = 0;
  int NewStart = 0;
  int NewLength = 0;
};

// Lays the spans out along their axis: a control that grew pushes on the
// controls after it that lie beside it, when it comes closer to them than
// spacing (or than they were planned, if closer); the form grows to hold
// them all, keeping its narrowest margin. A control as long as the form
// (the progress bar) stays as long as the form. Returns the form's new
// extent.
inline int Spread(std::vector<Span>& spans, int extent, int spacing) {
  auto spansAll = [extent](const Span& s) { return s.Start <= 0 && s.Start + s.Length >= extent; };
  int formMargin = extent;
  for (const Span& s : spans)
    if (!spansAll(s)) formMargin = std::min(formMargin, std::max(0, extent - s.Start - s.Length));
  std::vector<Span*> order;
  for (Span& s : spans) order.push_back(&s);
  // A handful of controls: sorted in place, in the order they were made where they start together.
  for (std::size_t i = 1; i < order.size(); ++i)
    for (std::size_t j = i; j > 0 && order[j - 1]->Start > order[j]->Start; --j) std::swap(order[j - 1], order[j]);
  int newExtent = extent;
  for (std::size_t i = 0; i < order.size(); ++i) {
    Span& s = *order[i];
    s.NewStart = s.Start;
    for (std::size_t j = 0; j < i; ++j) {
      const Span& before = *order[j];
      const int end = before.Start + before.Length;
      if (end > s.Start || before.CrossEnd <= s.CrossStart || s.CrossEnd <= before.CrossStart) continue;
      s.NewStart = std::max(s.NewStart, before.NewStart + before.NewLength + std::min(s.Start - end, spacing));
    }
    s.NewLength = s.Length + std::max(0, s.Grow);
    if (!spansAll(s)) {
      const int margin = std::min(formMargin, std::max(0, extent - s.Start - s.Length));
      newExtent = std::max(newExtent, s.NewStart + s.NewLength + margin);
    }
  }
  for (Span& s : spans)
    if (spansAll(s)) s.NewLength = std::max(s.NewLength, newExtent - s.NewStart);
  return newExtent;
}

}  // namespace gui::layout

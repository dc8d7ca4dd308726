// The rule every widget backend lays a form out by when captions need more
// room than the 96-dot layout gave them, so that the windows keep one shape
// on every system.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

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
inline int Spread(std::span<Span> spans, int extent, int spacing) {
  auto spansAll = [extent](const Span& s) { return s.Start <= 0 && s.Start + s.Length >= extent; };
  int formMargin = extent;
  for (const Span& s : spans)
    if (!spansAll(s)) formMargin = std::min(formMargin, std::max(0, extent - s.Start - s.Length));
  // Taken in the order of their starts, in the order they were made where
  // they start together: a handful of controls, each next one found by a
  // search rather than from a sorted copy.
  const std::size_t count = spans.size();
  const auto precedes = [&spans](std::size_t a, std::size_t b) {
    return spans[a].Start < spans[b].Start || (spans[a].Start == spans[b].Start && a < b);
  };
  int newExtent = extent;
  for (std::size_t taken = 0, last = count; taken < count; ++taken) {
    std::size_t next = count;
    for (std::size_t k = 0; k < count; ++k)
      if ((last == count || precedes(last, k)) && (next == count || precedes(k, next))) next = k;
    last = next;
    Span& s = spans[next];
    s.NewStart = s.Start;
    for (std::size_t j = 0; j < count; ++j) {
      const Span& earlier = spans[j];
      if (!precedes(j, next)) continue;
      const int end = earlier.Start + earlier.Length;
      if (end > s.Start || earlier.CrossEnd <= s.CrossStart || s.CrossEnd <= earlier.CrossStart) continue;
      s.NewStart = std::max(s.NewStart, earlier.NewStart + earlier.NewLength + std::min(s.Start - end, spacing));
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

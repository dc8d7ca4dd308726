// The rule the native backends lay a form out by when captions need more
// room: which controls a grown one pushes, in which order, and how far the
// form grows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/Layout.h"

namespace {

using gui::layout::Span;

struct Placement {
  int NewStart;
  int NewLength;
};

struct SpreadCase {
  std::string Name;
  std::vector<Span> Spans;  // Start, Length, Grow, CrossStart, CrossEnd
  int Extent;
  std::vector<Placement> Expected;
  int ExpectedExtent;
};

class LayoutSpreadTest : public ::testing::TestWithParam<SpreadCase> {};

TEST_P(LayoutSpreadTest, PlacesEverySpan) {
  const SpreadCase& c = GetParam();
  std::vector<Span> spans = c.Spans;
  EXPECT_EQ(gui::layout::Spread(spans, c.Extent, 6), c.ExpectedExtent);
  ASSERT_EQ(spans.size(), c.Expected.size());
  for (std::size_t i = 0; i < spans.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spans[i].NewStart, c.Expected[i].NewStart);
    EXPECT_EQ(spans[i].NewLength, c.Expected[i].NewLength);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutSpreadTest,
    ::testing::Values(
        // A grows by 10 and pushes B (4 apart as planned, closer than the
        // spacing) along; the form grows to keep its narrowest margin (16).
        SpreadCase{"GrownPushesItsNeighbour", {{0, 40, 10, 0, 10}, {44, 40, 0, 0, 10}}, 100, {{0, 50}, {54, 40}}, 110},
        // The same, listed the other way round: taken in the order of
        // their starts, not of the list.
        SpreadCase{"TakenInOrderOfStart", {{44, 40, 0, 0, 10}, {0, 40, 10, 0, 10}}, 100, {{54, 40}, {0, 50}}, 110},
        // Further apart than the spacing: pushed to the spacing, no closer.
        SpreadCase{"KeepsTheSpacing", {{0, 40, 30, 0, 10}, {60, 20, 0, 0, 10}}, 100, {{0, 70}, {76, 20}}, 116},
        // B lies in another row: nothing pushes it.
        SpreadCase{"OtherRowStays", {{0, 40, 10, 0, 10}, {44, 40, 0, 20, 30}}, 100, {{0, 50}, {44, 40}}, 100},
        // Equal starts: the one made first comes first, so an empty span
        // that grows pushes the one made after it, and not the reverse.
        SpreadCase{"EqualStartsInTheOrderMade", {{10, 0, 20, 0, 10}, {10, 30, 0, 0, 10}}, 100, {{10, 20}, {30, 30}},
                   120},
        SpreadCase{"EqualStartsMadeTheOtherWay", {{10, 30, 0, 0, 10}, {10, 0, 20, 0, 10}}, 100, {{10, 30}, {10, 20}},
                   100},
        // A span as long as the form (the progress bar) stays as long as
        // the form that grew around the others.
        SpreadCase{"FullLengthFollowsTheForm", {{0, 40, 10, 0, 10}, {44, 40, 0, 0, 10}, {0, 100, 0, 20, 30}}, 100,
                   {{0, 50}, {54, 40}, {0, 110}}, 110},
        SpreadCase{"Nothing", {}, 100, {}, 100}),
    [](const auto& test) { return test.param.Name; });

}  // namespace

// The Linux stub's windows at several screen densities (the Xft.dpi resource
// set with xrdb, or only the screen's size): every caption fits inside its
// control, measured in the font it was drawn with, and every window fits on
// a 1280x1024 screen. The stub reports its layout (SELFBUILD_LAYOUT_REPORT).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "E2eSupport.h"
#include "TestFiles.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// One test case: how the density is given to the stub, and the layout expected for it. XftDpi goes
// in through xrdb and ScreenDpi through the server's -dpi option; Scale and TextSize are only
// compared with what the stub reports.
struct Density {
  const char* Name;
  int XftDpi;     // 0: no resource set
  int ScreenDpi;  // 0: Xvfb's own (100)
  double Scale;
  int TextSize;
};
// googletest finds this by argument-dependent lookup and shows the case's name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const Density& density, std::ostream* out) { *out << density.Name; }

// What the stub wrote about one window.
struct Control {
  std::string Kind;
  int X = 0, Y = 0, W = 0, H = 0;
  // False when the report has "-" in place of the drawing area; the numbers below then stay 0.
  bool Drawn = false;
  // Area is the rectangle the caption was drawn in, in the same coordinates as X and Y; TextW and
  // TextH are the measured size of the caption.
  int AreaX = 0, AreaY = 0, AreaW = 0, AreaH = 0, TextW = 0, TextH = 0;
  std::string Caption;
};
struct WindowLayout {
  std::string Kind;
  int ClientW = 0, ClientH = 0, OuterW = 0, OuterH = 0, ScreenW = 0, ScreenH = 0;
  double Scale = 0;
  int TextSize = 0;
  std::string Caption;
  std::vector<Control> Controls;
  bool Complete = false;  // its "end" line was written
};

// Splits a report line at its tabs and keeps empty fields, since ParseReport tells the lines apart
// by their exact field count.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, '\t')) fields.push_back(field);
  // getline yields nothing after a final tab, so an empty last field is added by hand: "a\tb\t"
  // gives "a", "b" and "". Without it a control with an empty caption would have 12 fields instead
  // of 13 and be refused.
  if (!line.empty() && line.back() == '\t') fields.emplace_back();
  return fields;
}

// Builds the windows in the order of their "window" lines; each "control" or "end" line belongs to
// the latest window before it. A line that fits no form, an empty one included, fails the test but
// parsing goes on. A field that should be a number and is not makes std::stoi or std::stod throw.
std::vector<WindowLayout> ParseReport(const std::string& text) {
  std::vector<WindowLayout> windows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = Fields(line);
    if (f.size() == 12 && f[0] == "window") {
      WindowLayout w;
      w.Kind = f[1];
      w.ClientW = std::stoi(f[2]);
      w.ClientH = std::stoi(f[3]);
      w.OuterW = std::stoi(f[4]);
      w.OuterH = std::stoi(f[5]);
      w.ScreenW = std::stoi(f[6]);
      w.ScreenH = std::stoi(f[7]);
      // Field 8 counts towards the 12 but is not kept.
      w.Scale = std::stod(f[9]);
      w.TextSize = std::stoi(f[10]);
      w.Caption = f[11];
      windows.push_back(w);
    } else if (f.size() == 13 && f[0] == "control" && !windows.empty()) {
      Control c;
      c.Kind = f[1];
      c.X = std::stoi(f[2]);
      c.Y = std::stoi(f[3]);
      c.W = std::stoi(f[4]);
      c.H = std::stoi(f[5]);
      // With "-" here, fields 7 to 11 are not parsed, so they need not be numbers.
      c.Drawn = f[6] != "-";
      if (c.Drawn) {
        c.AreaX = std::stoi(f[6]);
        c.AreaY = std::stoi(f[7]);
        c.AreaW = std::stoi(f[8]);
        c.AreaH = std::stoi(f[9]);
        c.TextW = std::stoi(f[10]);
        c.TextH = std::stoi(f[11]);
      }
      c.Caption = f[12];
      windows.back().Controls.push_back(c);
    } else if (line == "end" && !windows.empty()) {
      windows.back().Complete = true;
    } else {
      ADD_FAILURE() << "unexpected report line: " << line;
    }
  }
  return windows;
}

// Edges that only touch do not overlap: a control at X 0 with width 10 and one at X 10 are clear
// of each other, because 10 < 10 is false.
bool Overlap(const Control& a, const Control& b) {
  return a.X < b.X + b.W && b.X < a.X + a.W && a.Y < b.Y + b.H && b.Y < a.Y + a.H;
}

// Every control inside the window and clear of the others, and every
// caption drawn whole inside its control, measured as it was drawn.
void ExpectControlsFit(const WindowLayout& w) {
  for (std::size_t i = 0; i < w.Controls.size(); ++i) {
    const Control& c = w.Controls[i];
    SCOPED_TRACE(c.Kind + " \"" + c.Caption + "\"");
    EXPECT_TRUE(c.X >= 0 && c.Y >= 0 && c.X + c.W <= w.ClientW && c.Y + c.H <= w.ClientH)
        << "outside the window: " << c.X << "," << c.Y << " " << c.W << "x" << c.H;
    // Looking only at earlier controls compares each pair once and never a control with itself.
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(Overlap(c, w.Controls[j])) << "overlaps " << w.Controls[j].Kind;
    // A control without a caption only has to be well placed; it may never have drawn any text.
    if (c.Caption.empty()) continue;
    // Leaves this function only: the window's remaining controls go unchecked, but the caller
    // carries on with the next window.
    ASSERT_TRUE(c.Drawn) << "caption never drawn";
    // Works together with the two checks below: the area lies inside the control and the text is
    // no larger than the area, so the text fits the control.
    EXPECT_TRUE(c.AreaX >= c.X && c.AreaY >= c.Y && c.AreaX + c.AreaW <= c.X + c.W && c.AreaY + c.AreaH <= c.Y + c.H)
        << "caption drawn outside its control";
    EXPECT_LE(c.TextW, c.AreaW) << "caption cut across";
    EXPECT_LE(c.TextH, c.AreaH) << "caption cut below";
  }
}

// Each case gets its own X server, so a resource merged for one density cannot reach another. The
// server is started in the constructor, where GetParam() can already be used, and SetUp then
// checks that it came up.
class StubDensityTest : public ::testing::TestWithParam<Density> {
 protected:
  StubDensityTest() : display(ServerOptions()) {}

  static std::vector<std::string> ServerOptions() {
    std::vector<std::string> options{"-screen", "0", "1280x1024x24"};
    if (GetParam().ScreenDpi) options.insert(options.end(), {"-dpi", std::to_string(GetParam().ScreenDpi)});
    return options;
  }

  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array.
    char name[] = "/tmp/sbdpi-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    Dir = name;
    ASSERT_TRUE(display.Ready()) << display.Error();
  }
  void TearDown() override {
    // Taken before the stub is killed, while its windows are still up, and saved beside Dir
    // because Dir is removed below.
    if (HasFailure()) {
      display.Screenshot(Dir.string() + ".png");
      std::cerr << "screen at failure: " << Dir.string() << ".png\n";
    }
    app.Kill();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }

  fs::path Dir;
  TestDisplay display;
  Process app;
};

TEST_P(StubDensityTest, EveryCaptionFitsAndEveryWindowFitsOnTheScreen) {
  const Density& density = GetParam();
  // With XftDpi 0 no resource is merged, which leaves the stub only the screen's size to go by.
  if (density.XftDpi) {
    testfiles::WriteFile(Dir / "resources", testfiles::ToBytes("Xft.dpi: " + std::to_string(density.XftDpi) + "\n"));
    // -nocpp: the resource file needs no preprocessor.
    const CommandResult merged = RunCommand({"xrdb", "-nocpp", "-merge", (Dir / "resources").string()}, display.Env());
    ASSERT_EQ(merged.ExitCode, 0) << "xrdb failed (install x11-xserver-utils): " << merged.Output;
  }

  // A missing Build To folder brings the question box, a missing piece the
  // Locate File dialog, and cancelling it the error box.
  const fs::path self = Dir / "Photos.run";
  testfiles::WriteFile(Dir / "photos.zip", testfiles::Pattern(300'000, 5));
  const CommandResult made = RunCommand(
      {SELFBUILD_MAKE, (Dir / "photos.zip").string(), "-o", self.string(), "--stub", TestedStub(SELFBUILD_STUB),
       "--pieces", "3", "--title", "Holiday Photos 2024", "--info",
       "Photos from the summer trip to the coast: 212 pictures in full resolution, with the map of the "
       "route.\nChoose a folder and press Build to put them together.",
       "--target-dir", (Dir / "Rebuilt").string()},
      {}, 60s);
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  // Three pieces make two numbered files, as the first piece is in the self-build file itself;
  // this removes the last one.
  fs::remove(testfiles::PiecePath(self, 2));

  const fs::path report = Dir / "layout.txt";
  // TestDisplay::Launch takes no further environment, so the process is started here with the
  // display's variables and the report path.
  std::vector<std::string> env = display.Env();
  env.push_back("SELFBUILD_LAYOUT_REPORT=" + report.string());
  app = Process(StubCommand({self.string()}), env, Dir / "stub.log");
  ASSERT_TRUE(app.Started());

  // Looked up before any box is opened, since a message box can carry the same caption as the main
  // window.
  const auto main = display.WaitForWindow("^Holiday Photos 2024$");
  ASSERT_TRUE(main) << "no main window";
  ASSERT_TRUE(display.Keys(*main, {"alt+a"}));  // About
  auto box = display.WaitForClass(MessageBoxClass);
  ASSERT_TRUE(box) << "no About box";
  ASSERT_TRUE(display.Keys(*box, {"Return"}));
  // Without this wait the next WaitForClass could find the About box again and take it for the
  // question.
  ASSERT_TRUE(display.WaitUntilGone(MessageBoxClass));
  ASSERT_TRUE(display.Keys(*main, {"Return"}));  // Build: create the folder?
  box = display.WaitForClass(MessageBoxClass);
  ASSERT_TRUE(box) << "no question";
  ASSERT_TRUE(display.Keys(*box, {"y"}));
  const auto dialog = display.WaitForWindow("^Locate File$");
  ASSERT_TRUE(dialog) << "no Locate File dialog";
  ASSERT_TRUE(display.Keys(*dialog, {"Escape"}));
  box = display.WaitForClass(MessageBoxClass);
  ASSERT_TRUE(box) << "no error box";
  ASSERT_TRUE(display.Keys(*box, {"Return"}));
  const auto status = app.WaitForExit(Patience);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 1);

  // Read only after the process has ended, so nothing is still being written to it.
  const testfiles::Bytes bytes = testfiles::ReadFile(report);
  const std::vector<WindowLayout> windows =
      ParseReport(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::vector<std::string> kinds;
  for (const WindowLayout& w : windows) kinds.push_back(w.Kind);
  // In order: main window, About, the question, Locate File, the error box. This also catches an
  // empty report, for which the loop below would check nothing.
  EXPECT_EQ(kinds, (std::vector<std::string>{"main", "message", "message", "dialog", "message"}));

  for (const WindowLayout& w : windows) {
    SCOPED_TRACE(w.Kind + " \"" + w.Caption + "\"");
    EXPECT_TRUE(w.Complete);
    // Exact comparison of doubles works here because every expected scale is a multiple of a
    // quarter, which binary holds exactly.
    EXPECT_EQ(w.Scale, density.Scale);
    EXPECT_EQ(w.TextSize, density.TextSize);
    EXPECT_EQ(w.ScreenW, 1280);
    EXPECT_EQ(w.ScreenH, 1024);
    EXPECT_LE(w.OuterW, w.ScreenW);
    EXPECT_LE(w.OuterH, w.ScreenH);
    // Laid out at 96 dots per inch and scaled; at 96 exactly as planned.
    auto planned = [&](int length) { return static_cast<int>(length * density.Scale + 0.5); };
    // Message boxes have no planned size here; they only have to fit the screen and hold their
    // controls.
    if (w.Kind == "main" || w.Kind == "dialog") {
      const int width = w.Kind == "main" ? 384 : 256, height = w.Kind == "main" ? 160 : 89;
      if (density.Scale == 1) {
        EXPECT_EQ(w.ClientW, width);
        EXPECT_EQ(w.ClientH, height);
      } else {
        // A lower bound, rounded to the nearest pixel: a height of 89 gives 111 at scale 1.25
        // (111.25) and 134 at 1.5 (133.5).
        EXPECT_GE(w.ClientW, planned(width));
        EXPECT_GE(w.ClientH, planned(height));
      }
    }
    ExpectControlsFit(w);
  }
}

// Scale is the density divided by 96, so 168 gives 1.75. The last case sets both sources: the
// resource's 96 must win over the screen's 192, giving 1.0 and not 2.0.
INSTANTIATE_TEST_SUITE_P(Densities, StubDensityTest,
                         ::testing::Values(Density{"Xft96", 96, 0, 1.0, 11}, Density{"Xft120", 120, 0, 1.25, 13},
                                           Density{"Xft144", 144, 0, 1.5, 16}, Density{"Xft168", 168, 0, 1.75, 19},
                                           Density{"Xft192", 192, 0, 2.0, 21}, Density{"Xft240", 240, 0, 2.5, 27},
                                           Density{"ScreenSize192", 0, 192, 2.0, 21},
                                           Density{"ResourceBeforeScreenSize", 96, 192, 1.0, 11}),
                         [](const ::testing::TestParamInfo<Density>& param) { return std::string(param.param.Name); });

// A description as long as the header holds (255 bytes, three lines) is
// shown whole: the label grows down to its wrapped lines and the window
// with it, at 96 and at 192 dots per inch.
class LongDescriptionTest : public StubDensityTest {};

// Opens the main window and leaves with Exit, with no rebuild, so the exit status is 0 and the
// first window reported is the one to check.
TEST_P(LongDescriptionTest, IsShownWhole) {
  const Density& density = GetParam();
  testfiles::WriteFile(Dir / "resources", testfiles::ToBytes("Xft.dpi: " + std::to_string(density.XftDpi) + "\n"));
  const CommandResult merged = RunCommand({"xrdb", "-nocpp", "-merge", (Dir / "resources").string()}, display.Env());
  ASSERT_EQ(merged.ExitCode, 0) << "xrdb failed (install x11-xserver-utils): " << merged.Output;

  // Stored with CR LF: 253 bytes of text and two line breaks.
  const std::string info =
      "Photos from the summer trip to the coast: 212 pictures in full resolution, with the map of the route and a "
      "list of the places we stayed at.\nChoose a folder below and press Build to put them together again; tick "
      "Delete After Build to remove pieces.\n- Ana";
  const fs::path self = Dir / "Photos.run";
  testfiles::WriteFile(Dir / "photos.zip", testfiles::Pattern(3'000, 5));
  const CommandResult made = RunCommand({SELFBUILD_MAKE, (Dir / "photos.zip").string(), "-o", self.string(), "--stub",
                                         SELFBUILD_STUB, "--title", "Long Description", "--info", info},
                                        {}, 60s);
  ASSERT_EQ(made.ExitCode, 0) << made.Output;
  const testfiles::Bytes file = testfiles::ReadFile(self);
  // Keeps the unsigned subtraction in the next check from wrapping round on a file that is too
  // short.
  ASSERT_GT(file.size(), 3'000u + 445u);
  // The file ends with the 445-byte header and the 3,000 bytes of data, so this reads the byte at
  // offset 51 of the header, the description's length. The text above is 253 bytes with its two
  // LF; a CR before each makes 255.
  ASSERT_EQ(std::to_integer<int>(file[file.size() - 3'000 - 445 + 51]), 255) << "the description fills its field";

  const fs::path report = Dir / "layout.txt";
  std::vector<std::string> env = display.Env();
  env.push_back("SELFBUILD_LAYOUT_REPORT=" + report.string());
  app = Process({self.string()}, env, Dir / "stub.log");
  ASSERT_TRUE(app.Started());
  const auto main = display.WaitForWindow("^Long Description$");
  ASSERT_TRUE(main) << "no main window";
  ASSERT_TRUE(display.Keys(*main, {"alt+e"}));  // Exit
  const auto status = app.WaitForExit(Patience);
  ASSERT_TRUE(status) << "the program did not end";
  EXPECT_EQ(*status, 0);

  const testfiles::Bytes bytes = testfiles::ReadFile(report);
  const std::vector<WindowLayout> windows =
      ParseReport(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  ASSERT_FALSE(windows.empty());
  const WindowLayout& w = windows.front();
  ASSERT_EQ(w.Kind, "main");
  EXPECT_TRUE(w.Complete);
  EXPECT_EQ(w.TextSize, density.TextSize);
  EXPECT_LE(w.OuterH, w.ScreenH);
  bool described = false;
  // Finding the last line shows that the label was given the text to its end; ExpectControlsFit
  // below then checks that it was drawn without being cut.
  for (const Control& c : w.Controls) described = described || (c.Kind == "wrapping-label" && c.Caption.find("- Ana") != std::string::npos);
  EXPECT_TRUE(described) << "the description's last line is not in the label";
  ExpectControlsFit(w);
}

// The derived fixture does not take over the list of cases above, so it needs its own. Both cases
// set a resource, which is why the test merges one without checking for 0.
INSTANTIATE_TEST_SUITE_P(Densities, LongDescriptionTest,
                         ::testing::Values(Density{"Xft96", 96, 0, 1.0, 11}, Density{"Xft192", 192, 0, 2.0, 21}),
                         [](const ::testing::TestParamInfo<Density>& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace e2e

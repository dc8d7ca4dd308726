// A self-build file in a temporary folder and the program run on the
// scripted widget backend, for driving the windows through a whole rebuild.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "gui/scripted/ScriptedGui.h"
#include "ui/AppIcon.h"
#include "ui/Startup.h"

namespace uitest {

using namespace testfiles;
using gui::scripted::Click;
using gui::scripted::CloseFromFrame;
using gui::scripted::PressEnter;
using gui::scripted::PressEscape;
using gui::scripted::ScriptedApplication;
using gui::scripted::ScriptedForm;
using gui::scripted::Toggle;
using gui::scripted::Type;

inline constexpr std::size_t StubSize = 4096;

class UiTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The header holds at most 80 characters of folder: the output goes to
    // a folder with a short name of its own.
    char shortName[] = "/tmp/sbui-XXXXXX";
    ASSERT_NE(::mkdtemp(shortName), nullptr);
    ShortDir = shortName;
    std::filesystem::create_directory(OutDir());
    Original = Pattern(10'000, 7);
    Header = MakeHeader("photo.jpg", static_cast<std::int32_t>(Original.size()), "Holiday", "Pictures",
                        OutDir().string());
  }

  std::filesystem::path SelfPath() const { return Path("pack.sbx"); }
  void TearDown() override {
    program.reset();
    std::error_code ec;
    if (!ShortDir.empty()) std::filesystem::remove_all(ShortDir, ec);
    TempDirTest::TearDown();
  }

  std::filesystem::path OutDir() const { return ShortDir / "out"; }
  std::filesystem::path Output() const { return OutDir() / "photo.jpg"; }
  std::filesystem::path Piece(std::int32_t n) const { return PiecePath(SelfPath(), n); }

  // Writes the self-build file for Header and Original: a first piece of
  // 4,000 bytes and two piece files of 3,000.
  void WriteFiles() { WriteSplit(SelfPath(), StubSize, Header, Original, {4'000, 3'000, 3'000}); }

  // Makes the program (title, main window, dialog) without running it.
  void Create() {
    program = std::make_unique<SelfBuildProgram>(app, StartupInfo{SelfPath().string(), StubSize, nullptr, &AppIcon});
  }
  // Writes the files unless a test wrote its own, makes the program and
  // runs its event loop until the script runs out or the program ends.
  void Start() {
    if (!std::filesystem::exists(SelfPath())) WriteFiles();
    if (!program) Create();
    program->Run();
  }

  TMainForm& Main() { return program->MainForm(); }
  TLocateForm& Locate() { return program->LocateForm(); }
  ScriptedForm& MainWindow() { return static_cast<ScriptedForm&>(Main().Window()); }

  // The log without the cursor lines: what the user was shown and asked.
  std::vector<std::string> Shown() const {
    std::vector<std::string> lines;
    for (const auto& line : app.Log)
      if (line.rfind("busy", 0) != 0) lines.push_back(line);
    return lines;
  }
  // The box of a complete rebuild: "File Restored", where the file is
  // (Output() unless at is given), then whatever follows (what was deleted).
  std::string Restored(const std::string& more = "", const std::filesystem::path& at = {}) const {
    return "info [Holiday] File Restored\n" + (at.empty() ? Output() : at).string() + more;
  }
  // The main window back at rest: the button reads Build, the bar is empty,
  // the cursor is normal.
  void ExpectIdle() {
    EXPECT_EQ(Main().BuildBtn->Caption(), "&Build");
    EXPECT_EQ(Main().ProgressBar->Position(), 0);
    EXPECT_FALSE(app.Busy());
  }

  std::filesystem::path ShortDir;
  Bytes Original;
  SelfBuildHeader Header;
  ScriptedApplication app;
  std::unique_ptr<SelfBuildProgram> program;
};

}  // namespace uitest

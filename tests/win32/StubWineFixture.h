// What the Windows stub's end-to-end tests under Wine share: a folder of its
// own for each test, the paths of a set in it, starting the stub and waiting
// for its window, message boxes read and answered, and how the program ends.
#pragma once

#include <gtest/gtest.h>

#include "WinDriver.h"

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>

#include "WinTestFiles.h"

namespace stubwine {

inline constexpr char FormClass[] = "KorvaneSelfBuildForm";

inline std::filesystem::path StubPath() { return wintest::BesideThisProgram("selfbuild-stub.exe"); }

class StubWineFixture : public ::testing::Test {
 protected:
  // Each test's folder is a folder of root named after the test; short, as
  // the header holds at most 80 characters of folder.
  explicit StubWineFixture(std::filesystem::path root) : Root(std::move(root)) {}

  void SetUp() override {
    Dir = Root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(OutDir());
  }
  void TearDown() override {
    app.reset();
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }

  std::filesystem::path SelfPath() const { return Dir / "photos.exe"; }
  std::filesystem::path OutDir() const { return Dir / "out"; }
  std::filesystem::path Output() const { return OutDir() / "photos.bin"; }
  std::filesystem::path Piece(int n) const { return Dir / ("photos.00" + std::to_string(n)); }
  int PieceFilesLeft() const {
    int n = 0;
    while (std::filesystem::exists(Piece(n + 1))) ++n;
    return n;
  }

  void Start(const std::filesystem::path& program, const std::filesystem::path& folder = {}) {
    app = std::make_unique<windriver::Program>(program.string(), std::string(), folder.string());
    ASSERT_TRUE(app->Started()) << program;
  }
  // Starts the self-build file (in folder when one is given) and waits until
  // its window captioned caption is up and idle. Null, with the failure
  // recorded, when it is not.
  HWND StartIdle(const char* caption, const std::filesystem::path& folder = {}) {
    Start(SelfPath(), folder);
    if (!app->Started()) return nullptr;
    HWND window = app->WaitForIdleWindow(FormClass, caption);
    EXPECT_TRUE(window) << "no idle window \"" << caption << "\"";
    return window;
  }
  // Brings window to the front, then types keys while the program is
  // suspended, so that all of them wait in its queue before it takes the
  // first: a key after the Enter that starts a rebuild is taken at the
  // rebuild's first pause.
  bool QueueKeys(HWND window, std::initializer_list<windriver::Key> keys) {
    if (!app->Press(window, {}) || !app->Suspend()) return false;
    const bool typed = app->Type(keys);
    return app->Resume() && typed;
  }
  HWND Window(const char* caption) {
    HWND window = app->WaitForWindow(FormClass, caption);
    EXPECT_TRUE(window) << "no window \"" << caption << "\"";
    return window;
  }
  // Waits for a message box, reads it, answers it with key and waits until
  // it is gone.
  windriver::BoxText AnswerBox(windriver::Key key = windriver::EnterKey) {
    HWND box = app->WaitForBox();
    EXPECT_TRUE(box) << "no message box";
    if (!box) return {};
    const windriver::BoxText text = windriver::ReadBox(box);
    EXPECT_TRUE(app->Press(box, {key}));
    EXPECT_TRUE(app->WaitUntilGone(box)) << "the box stayed";
    return text;
  }
  // Whether a box's text begins with start: the rest says where the file
  // is, what was deleted, or that nothing was written under its name.
  static ::testing::AssertionResult Begins(const std::string& text, std::string_view start) {
    if (text.starts_with(start)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\"" << text << "\" does not begin with \"" << start << "\"";
  }
  void ExpectStillRunning() {
    EXPECT_FALSE(app->WaitForExit(std::chrono::milliseconds(300))) << "the program ended";
  }
  // The exit code: 0 when the user ended the program, 1 when an error
  // message did.
  void ExpectEnds(unsigned expectedCode = 0) {
    const auto code = app->WaitForExit();
    ASSERT_TRUE(code) << "the program did not end";
    EXPECT_EQ(*code, expectedCode);
  }

  const std::filesystem::path Root;
  std::filesystem::path Dir;
  wintest::Bytes Original;
  std::unique_ptr<windriver::Program> app;
};

}  // namespace stubwine

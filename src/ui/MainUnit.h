// The main window: shows the header, answers About and Exit, runs the Build
// command, and carries out the host operations for the rebuild engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gui/Gui.h"
#include "rebuild/Host.h"
#include "rebuild/Rebuild.h"
#include "ui/CheckedBuild.h"
#include "Version.h"

class TLocateForm;

// The application title from start-up until the header is applied.
inline constexpr std::string_view StartupTitle = "Korvane - Self Extract";
// The main window's own caption, and the title when the header has none.
inline constexpr std::string_view MainCaption = "Brenvix Korvane - Self Build";
// Lines are separated by a bare CR, as the box shows them.
inline constexpr std::string_view AboutText =
    "Korvane\rVersion " SELFBUILD_VERSION "\r\rRebuilds a file from the pieces it was cut into.\r"
    "Copyright (c) 2026 the Korvane Self-Build developers.\r"
    "Free software under the MIT License: use it, and send it\r"
    "on inside self-build files, without further conditions.";
inline constexpr std::string_view BuildCaption = "&Build";
inline constexpr std::string_view StopCaption = "&Stop";

// The folder for temporary files, with a closing separator.
std::string TempFolder();

struct StartupInfo {
  std::string SelfPath;      // the running self-build file
  std::int32_t StubLength;   // where its header starts
  // Makes the check against the checksum file for each Build; null in a
  // program without it.
  RebuildCheckMaker Checks = nullptr;
  // The picture the windows show as the program's icon (AppIcon); null
  // where the system shows the program file's own icon resource instead
  // (Windows), so that the program does not carry the picture twice.
  gui::Icon (*Icon)() = nullptr;
};

class TMainForm final : public RebuildHost, public TargetFolderHost {
 public:
  static constexpr int ClientWidth = 384;
  static constexpr int ClientHeight = 160;

  TMainForm(gui::Application& app, const StartupInfo& startup);
  ~TMainForm();
  TMainForm(const TMainForm&) = delete;
  TMainForm& operator=(const TMainForm&) = delete;

  gui::Form& Window() { return *window; }
  // The Locate File dialog made at start-up, right after this window.
  void SetLocateForm(TLocateForm* form) { locateForm = form; }

  void FormActivate();
  void ApplyHeader();
  void AboutBtnClick();
  void ExitBtnClick();
  void FormEscape();
  void BuildBtnClick();
  // True once the program was asked to end because of a failure it reported
  // (error 10, 11 or 30), rather than by Exit or the close box.
  bool EndedByFailure() const { return endedByFailure; }

  // RebuildHost and TargetFolderHost
  void SetProgressRange(std::int32_t max) override;
  void SetProgressPosition(std::int32_t position) override;
  void SetBusyCursor(bool busy) override;
  void ProcessPendingEvents() override;
  void ShowInfo(std::string_view text) override;
  bool AskYesNo(std::string_view question) override;
  std::string LocatePiece(const std::string& expectedPath) override;
  std::string BuildToText() override;
  void FocusBuildTo() override;

  // Asks the program to end, after a failure that was shown, once control
  // is back in its event loop; returns at once. The program then ends with
  // a status that says it failed. Exit and the close box end the program
  // without it.
  void RequestEnd();

 private:
  void BuildBranch();
  void StopBranch();
  std::string TitleText() const;
  // The rebuild's end on the taskbar button: cleared, paused or failed.
  void EndTaskbarProgress(gui::TaskbarState state);

  gui::Application& app;
  RebuildCheckMaker checks;  // from StartupInfo
  std::unique_ptr<gui::Form> window;
  TLocateForm* locateForm = nullptr;
  // True while a Build branch is on the stack. The button's caption is the
  // command state; this only keeps a Build press that arrives in the pause
  // of a rebuild that is ending after Stop from starting a second rebuild
  // nested inside the first, which would write the same output file.
  bool rebuildRunning = false;
  // Whether LoadHeader read the whole header.
  bool headerLoaded = false;
  bool endedByFailure = false;
  // True while the taskbar button shows a running rebuild; a message shown
  // meanwhile is the engine's report of a failure.
  bool onTaskbar = false;
  // Added to the box that tells how a rebuild ended (and, while the engine
  // runs, to a failure it reports).
  std::string boxNote;
  // How far it got: Stop empties the bar at once, the taskbar keeps it.
  std::int32_t taskbarPosition = 0;

 public:
  // The controls, in tab order.
  gui::Label* DetailLbl;
  gui::Label* Label2;
  gui::Edit* Edit;
  gui::CheckBox* DelChk;
  gui::Button* BuildBtn;
  gui::Button* AboutBtn;
  gui::Button* ExitBtn;
  gui::ProgressBar* ProgressBar;
  // The header, HeaderOffset, FirstPieceOffset, StopRequested, UsedPieces.
  RebuildSession Session;
};

// What the rebuild engine needs of the window that runs it. The main window
// carries these out; tests use a recording host, so a whole rebuild runs
// without a display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class RebuildHost {
 public:
  virtual ~RebuildHost() = default;

  // The progress bar: range 0..max (max >= 0), position in bytes written.
  // A position above the maximum shows the bar full.
  virtual void SetProgressRange(std::int32_t max) = 0;
  virtual void SetProgressPosition(std::int32_t position) = 0;
  // The busy cursor over all windows, or the normal one. Not counted: one
  // call with false ends the busy cursor however often it was turned on.
  virtual void SetBusyCursor(bool busy) = 0;
  // Runs every window event already queued (a Stop press among them) and
  // returns; does not wait for new events.
  virtual void ProcessPendingEvents() = 0;
  // Modal message boxes captioned with the application title of the moment.
  virtual void ShowInfo(std::string_view text) = 0;
  virtual bool AskYesNo(std::string_view question) = 0;
  // Asks the user where the missing piece file expectedPath is. Returns the
  // path confirmed with Ok as it stands, or empty when the dialog ended
  // any other way.
  virtual std::string LocatePiece(const std::string& expectedPath) = 0;
  // Asks the program to end, after a failure that was shown, once control is
  // back in its event loop; returns at once. The program then ends with a
  // status that says it failed.
  virtual void RequestEnd() = 0;
  // The Build To box: its text, and moving the keyboard focus to it.
  virtual std::string BuildToText() = 0;
  virtual void FocusBuildTo() = 0;
};

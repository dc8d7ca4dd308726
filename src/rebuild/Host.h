// What the rebuild engine and the Build To folder check need of whoever runs
// them, each asked through its own small interface. The main window carries
// out both; the command-line joiner only the engine's; tests use one
// recording host, so a whole rebuild runs without a display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Modal message boxes, captioned with the application title of the moment.
//
// Hosts are never deleted through these interfaces: their destructors are
// protected and not virtual, which keeps them out of the Windows stub's
// tables.
class MessageHost {
 public:
  virtual void ShowInfo(std::string_view text) = 0;
  // Yes is the default answer (Enter).
  virtual bool AskYesNo(std::string_view question) = 0;

 protected:
  ~MessageHost() = default;
};

// What the rebuild engine (LoadHeader, JoinPieces) asks for: progress,
// pending events, information and a missing piece.
class RebuildHost {
 public:
  // The progress bar: range 0..max (max >= 0), position in bytes written.
  // A position above the maximum shows the bar full.
  virtual void SetProgressRange(std::int32_t max) = 0;
  virtual void SetProgressPosition(std::int32_t position) = 0;
  // The busy cursor over all windows, or the normal one, while the rebuild
  // runs. Not counted: one call with false ends the busy cursor however
  // often it was turned on. A host without a pointer has nothing to show.
  virtual void SetBusyCursor(bool /*busy*/) {}
  // Runs every window event already queued (a Stop press among them) and
  // returns; does not wait for new events.
  virtual void ProcessPendingEvents() = 0;
  // Tells the user of a failure (the fixed messages) or an outcome.
  virtual void ShowInfo(std::string_view text) = 0;
  // Asks the user where the missing piece file expectedPath is. Returns the
  // path confirmed with Ok as it stands, or empty when the dialog ended
  // any other way.
  virtual std::string LocatePiece(const std::string& expectedPath) = 0;

 protected:
  ~RebuildHost() = default;
};

// What the check of the Build To folder (CheckTarget) asks for: the box's
// text, a question and a message, and the keyboard focus moved to the box.
class TargetFolderHost : public MessageHost {
 public:
  virtual std::string BuildToText() = 0;
  virtual void FocusBuildTo() = 0;

 protected:
  ~TargetFolderHost() = default;
};

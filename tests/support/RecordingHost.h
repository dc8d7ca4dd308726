// The host of the rebuild engine and of the Build To folder check for every
// test: records each call in order, answers questions and the Locate File
// dialog from a script, and can press Stop at a chosen pause. Portable: the
// unit, window and Windows tests share it.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rebuild/Host.h"
#include "rebuild/Rebuild.h"

namespace testfiles {

class RecordingHost final : public RebuildHost, public TargetFolderHost {
 public:
  // One ShowInfo, with the state of the moment it was shown: whether the
  // session's output file was still open (as OutputOpen tells; false
  // without it) and whether the busy cursor was on.
  struct Shown {
    std::string Text;
    bool OutputOpen;
    bool Busy;
  };
  // Tells whether a file, or a temporary file of the program's beside it,
  // is open (the way to find out differs between systems).
  using OpenProbe = std::function<bool(const std::string& path)>;

  RecordingHost() = default;
  // session: whose Stop StopAtPause presses and whose output OutputOpen
  // looks at.
  explicit RecordingHost(RebuildSession* session, OpenProbe outputOpen = nullptr)
      : Session(session), OutputOpen(std::move(outputOpen)) {}

  // Every call in order: "busy:on", "busy:off", "range:N", "pos:N",
  // "pending", "info:TEXT", "ask:TEXT", "locate:PATH", "focus".
  std::vector<std::string> Log;
  std::vector<Shown> Infos;

  std::deque<bool> Answers;           // for AskYesNo in turn; No once used up
  std::deque<std::string> Locations;  // for LocatePiece in turn; Cancel ("") once used up
  // When set, runs at every ProcessPendingEvents call.
  std::function<void()> OnPause;
  // When set, answers LocatePiece instead of Locations.
  std::function<std::string(const std::string& expectedPath)> Locate;
  std::string BuildTo;                // the Build To box
  int StopAtPause = 0;                // the ProcessPendingEvents call (from 1) at which Stop is pressed
  bool Busy = false;
  int Pauses = 0;
  int Focused = 0;                    // FocusBuildTo calls
  std::int32_t RangeMax = -1;         // the last progress range; -1 before any
  std::int32_t Position = -1;         // the last progress position; -1 before any

  // The texts of every message and question, in order.
  std::vector<std::string> Messages() const { return Entries({"info:", "ask:"}); }
  // The paths LocatePiece was asked for, in order.
  std::vector<std::string> PiecesAskedFor() const { return Entries({"locate:"}); }

  void SetProgressRange(std::int32_t max) override {
    RangeMax = max;
    Log.push_back("range:" + std::to_string(max));
  }
  void SetProgressPosition(std::int32_t position) override {
    Position = position;
    Log.push_back("pos:" + std::to_string(position));
  }
  void SetBusyCursor(bool busy) override {
    Busy = busy;
    Log.push_back(busy ? "busy:on" : "busy:off");
  }
  void ProcessPendingEvents() override {
    Log.push_back("pending");
    if (++Pauses == StopAtPause && Session != nullptr) Session->StopRequested = true;
    if (OnPause) OnPause();
  }
  void ShowInfo(std::string_view text) override {
    Log.push_back("info:" + std::string(text));
    const bool open = Session != nullptr && OutputOpen && OutputOpen(Session->OutputPath);
    Infos.push_back({std::string(text), open, Busy});
  }
  bool AskYesNo(std::string_view question) override {
    Log.push_back("ask:" + std::string(question));
    if (Answers.empty()) return false;
    const bool yes = Answers.front();
    Answers.pop_front();
    return yes;
  }
  std::string LocatePiece(const std::string& expectedPath) override {
    Log.push_back("locate:" + expectedPath);
    if (Locate) return Locate(expectedPath);
    if (Locations.empty()) return {};
    std::string answer = Locations.front();
    Locations.pop_front();
    return answer;
  }
  std::string BuildToText() override { return BuildTo; }
  void FocusBuildTo() override {
    ++Focused;
    Log.push_back("focus");
  }

 private:
  std::vector<std::string> Entries(std::initializer_list<std::string_view> kinds) const {
    std::vector<std::string> found;
    for (const std::string& entry : Log)
      for (std::string_view kind : kinds)
        if (entry.starts_with(kind)) found.push_back(entry.substr(kind.size()));
    return found;
  }

  RebuildSession* Session = nullptr;
  OpenProbe OutputOpen;
};

}  // namespace testfiles

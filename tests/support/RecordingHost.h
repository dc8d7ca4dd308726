// A RebuildHost for tests: records every call in order, answers questions and
// the Locate File dialog from a script, and can press Stop at a chosen pause.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "TestFiles.h"
#include "rebuild/Host.h"
#include "rebuild/Rebuild.h"

namespace testfiles {

class RecordingHost : public RebuildHost {
 public:
  // One ShowInfo, with the state of the moment it was shown: whether the
  // session's output file was still open and whether the busy cursor was on.
  struct Shown {
    std::string Text;
    bool OutputOpen;
    bool Busy;
  };

  explicit RecordingHost(RebuildSession* session = nullptr) : Session(session) {}

  // Every call in order: "busy:on", "busy:off", "range:N", "pos:N",
  // "pending", "info:TEXT", "ask:TEXT", "locate:PATH", "end", "focus".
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

  void SetProgressRange(std::int32_t max) override { Log.push_back("range:" + std::to_string(max)); }
  void SetProgressPosition(std::int32_t position) override { Log.push_back("pos:" + std::to_string(position)); }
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
    const bool open = Session != nullptr && IsOutputOpen(Session->OutputPath);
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
  void RequestEnd() override { Log.push_back("end"); }
  std::string BuildToText() override { return BuildTo; }
  void FocusBuildTo() override { Log.push_back("focus"); }

 private:
  RebuildSession* Session;
};

}  // namespace testfiles

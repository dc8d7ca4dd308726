// A rebuild host without a window: records what the engine shows and asks,
// and answers from fields the test sets.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "rebuild/Host.h"

class RecordingHost : public RebuildHost {
 public:
  std::vector<std::string> Shown;     // ShowInfo texts and AskYesNo questions, in order
  std::deque<bool> Answers;           // AskYesNo answers; No once they run out
  std::deque<std::string> Locations;  // LocatePiece answers; empty (Cancel) once they run out
  std::vector<std::string> Asked;     // the paths LocatePiece was asked for
  std::string BuildTo;
  bool EndRequested = false;
  bool Busy = false;
  int Focused = 0;
  std::int32_t RangeMax = -1;
  std::int32_t Position = -1;

  void SetProgressRange(std::int32_t max) override { RangeMax = max; }
  void SetProgressPosition(std::int32_t position) override { Position = position; }
  void SetBusyCursor(bool busy) override { Busy = busy; }
  void ProcessPendingEvents() override {}
  void ShowInfo(std::string_view text) override { Shown.emplace_back(text); }
  bool AskYesNo(std::string_view question) override {
    Shown.emplace_back(question);
    if (Answers.empty()) return false;
    const bool answer = Answers.front();
    Answers.pop_front();
    return answer;
  }
  std::string LocatePiece(const std::string& expectedPath) override {
    Asked.push_back(expectedPath);
    if (Locations.empty()) return {};
    std::string answer = Locations.front();
    Locations.pop_front();
    return answer;
  }
  void RequestEnd() override { EndRequested = true; }
  std::string BuildToText() override { return BuildTo; }
  void FocusBuildTo() override { ++Focused; }
};

// The rebuild engine's host for a rebuild without a window and without
// questions: progress goes to a narrow sink, Ctrl-C stops the rebuild, and
// a missing piece is looked for in the pieces folder and otherwise recorded
// for the front end to report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rebuild/Host.h"
#include "rebuild/Rebuild.h"

namespace joiner {

// What the front end shows while the rebuild runs; piece names the file
// being read.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  // Whether Progress is wanted: it is called often, and naming the piece
  // costs time that a rebuild without a progress line need not spend.
  virtual bool ShowsProgress() const = 0;
  // Often, as bytes are written.
  virtual void Progress(std::int64_t written, std::string_view piece) = 0;
  // When a piece is done.
  virtual void PieceDone(std::int64_t written, std::string_view piece) = 0;
};

class ConsoleHost final : public RebuildHost {
 public:
  ConsoleHost(ProgressSink& sink, RebuildSession& session, std::string piecesDir)
      : Session(session), PiecesDir(std::move(piecesDir)), Sink(sink) {}

  std::string MissingPiece;             // the expected path of a piece found nowhere
  std::vector<std::string> LookedIn;    // the folders it was looked for in

  // For JoinOptions::OnProgress: false once an interrupt came.
  bool Progress(std::int64_t written);

  void SetProgressRange(std::int32_t) override {}
  void SetProgressPosition(std::int32_t position) override;
  void ProcessPendingEvents() override;
  void ShowInfo(std::string_view) override {}  // the front end says why, with the system's reason
  std::string LocatePiece(const std::string& expectedPath) override;

 private:
  std::string PieceName() const;

  RebuildSession& Session;
  std::string PiecesDir;
  ProgressSink& Sink;
};

}  // namespace joiner

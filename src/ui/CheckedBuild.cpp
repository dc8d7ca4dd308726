// The Build command's check: the checksum file read and judged before the
// rebuild, the verifier as the rebuild's observer, the texts after it.
#include "ui/CheckedBuild.h"

#include <optional>

#include "container/HeaderText.h"
#include "rebuild/ChecksumFile.h"
#include "rebuild/Messages.h"
#include "rebuild/Verify.h"

namespace {

class ChecksumFileCheck final : public RebuildCheck {
 public:
  explicit ChecksumFileCheck(VerifierStart starting) : start(starting) {}
  ~ChecksumFileCheck() override {
    if (session) session->Options.Observer = nullptr;
  }

  bool Prepare(RebuildSession& rebuild, MessageHost& host) override {
    const std::string outputName = NativeHeaderText(rebuild.Header.FileName.View());
    // Made in place: a Prepare runs once, and no assignment of the whole
    // file's lines need be carried.
    sums.emplace(rebuild.SelfPath, outputName);
    if (sums->Is != ChecksumFile::State::Ready)
      return !sums->Present() || host.AskYesNo(messages::ChecksumFileProblem(*sums));
    verifier.emplace(sums->Lookup(), rebuild.SelfPath, outputName);
    verifier->HashSelfHead(rebuild.FirstPieceOffset, rebuild.Header.TotalSize());
    if (start) start(*verifier);
    session = &rebuild;
    rebuild.Options.Observer = &*verifier;
    return true;
  }
  bool ShowRefusal(const RebuildSession& rebuild, MessageHost& host) const override {
    if (!verifier || !rebuild.FailureByObserver) return false;
    host.ShowInfo(messages::VerifyFailed(*sums, *verifier, rebuild.SelfPath));
    return true;
  }
  void ShowRestored(MessageHost& host) const override {
    if (verifier)
      host.ShowInfo(messages::RestoredAndChecked(*sums));
    else
      host.ShowInfo(messages::FileRestored);
  }
  bool PiecesMayGo() const override { return verifier || !sums || !sums->Present(); }

 private:
  VerifierStart start;
  std::optional<ChecksumFile> sums;
  std::optional<RebuildVerifier> verifier;
  RebuildSession* session = nullptr;
};

}  // namespace

std::unique_ptr<RebuildCheck> ChecksumCheckStarting(VerifierStart start) {
  return std::make_unique<ChecksumFileCheck>(start);
}

std::unique_ptr<RebuildCheck> ChecksumCheckInOneThread() { return ChecksumCheckStarting(nullptr); }

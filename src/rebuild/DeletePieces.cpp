// Deleting the piece files of a complete rebuild.
#include "rebuild/Rebuild.h"

void DeletePieces(const RebuildSession& session, DeletionReport* report) {
  // A piece path may name the running self-build file or the rebuilt file
  // (the user may pick any file for a missing piece). Where the system does
  // not refuse such a deletion by itself, it is skipped here.
  const platform::FileId self = platform::IdOf(session.SelfPath);
  const platform::FileId output = platform::IdOf(session.OutputPath);
  for (const std::string& path : session.UsedPieces) {
    if (!platform::FileExists(path)) continue;
    const platform::FileId id = platform::IdOf(path);
    if (id.Valid && (id == self || id == output)) continue;
    const std::error_code ec = platform::RemoveFile(path);
    if (!report) continue;
    if (ec)
      report->PieceKept(path, ec);
    else
      report->PieceDeleted(path);
  }
}

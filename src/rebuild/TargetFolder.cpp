// The Build To folder check and the output path.
#include "container/PieceNames.h"
#include "rebuild/Messages.h"
#include "rebuild/Rebuild.h"

bool EnsureTargetDir(TargetFolderHost& host, const std::string& dir) {
  if (platform::FolderExists(dir)) return true;
  if (!host.AskYesNo(messages::AskBuildDir)) return false;
  platform::CreateFolders(host.BuildToText());
  // Only this test decides: the creation reports nothing of what it managed.
  if (platform::FolderExists(dir)) return true;
  host.ShowInfo(messages::UnableToBuildDir);
  return false;
}

bool CheckTarget(TargetFolderHost& host) {
  if (host.BuildToText().empty()) {
    host.ShowInfo(messages::NoTargetDir);
    host.FocusBuildTo();
    return false;
  }
  if (EnsureTargetDir(host, host.BuildToText())) return true;
  host.FocusBuildTo();
  return false;
}

std::string FormOutputPath(std::string_view buildTo, std::string_view fileName) {
  const auto& rules = platform::NativePathRules;
  // No folder is no folder: not the root, which a separator in front of the
  // name would make of it, and not the current folder, which depends on how
  // the program was started.
  if (buildTo.empty() || !IsPlainFileName(fileName, rules.WindowsNames)) return {};
  std::string path(buildTo);
  if (path.back() != rules.Separator) path += rules.Separator;
  path.append(fileName.data(), fileName.size());
  return path;
}

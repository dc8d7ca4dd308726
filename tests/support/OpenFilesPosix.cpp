// The files this process holds open, read from /proc/self/fd (Linux).
#include "OpenFiles.h"

#include <unistd.h>

#include <string>
#include <system_error>

namespace testfiles {

std::vector<std::filesystem::path> OpenFilesIn(const std::filesystem::path& folder, bool recursive) {
  std::error_code ec;
  // The links under /proc/self/fd hold resolved paths, so the folder is resolved too; otherwise a
  // symlink in it would hide its open files.
  const auto canonical = std::filesystem::weakly_canonical(folder, ec);
  if (ec) return {};
  // The closing slash keeps siblings out: for /tmp/a, the file /tmp/ab/x does not match.
  const std::string prefix = canonical.string() + "/";
  std::vector<std::filesystem::path> found;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    auto target = std::filesystem::read_symlink(fd.path(), linkError);
    if (linkError) continue;
    // Pipes and sockets read as names like pipe:[123], which lie in no absolute folder and drop
    // out here.
    const bool inside = recursive ? target.string().starts_with(prefix) : target.parent_path() == canonical;
    if (inside) found.push_back(std::move(target));
  }
  return found;
}

unsigned long ThisProcessId() { return static_cast<unsigned long>(::getpid()); }

}  // namespace testfiles

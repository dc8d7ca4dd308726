// The Windows stub's --help text, word for word the Linux stub's (a test
// compares them): the help of selfbuild-join's options for its own file.
#include "stub/StubOptions.h"

namespace stuboptions {

// Run in StubOptions.cpp writes this text to standard output straight after "Usage: " and the
// program's name, which is why it begins with a space and carries no name of its own. The line
// breaks here are plain '\n'; the Line it passes through turns each into "\r\n", so none may be
// put in by hand. The raw string ends at the first )help followed by a quote, so that sequence
// cannot stand in the text. Nothing ties the wording to the code: an option, default or exit
// status changed in Parse, Run or Rebuild has to be changed here as well.
const char HelpAfterProgram[] = R"help( [options]

Rebuilds the file this self-build file carries, without a window.

Options:
  -o, --output DIR  rebuild into DIR (created with its parents when missing);
                    default: the current folder
  --name NAME       the rebuilt file's name, instead of the one in the header
  -f, --force       replace an existing file of the output's name
  --delete-pieces   delete the piece files after a complete rebuild verified
                    against the checksum file beside FILE (never FILE); without
                    one they are kept; not with --no-verify
  --pieces-dir DIR  look for piece files not beside FILE in DIR
  --info            show the header, the stub and which piece files are
                    present; write nothing
  --json            with --info: print it as JSON
  --check           read everything and write nothing: exit 0 when the pieces
                    rebuild the file exactly
  --no-verify       do not check the checksum file beside FILE
  --stub-length N   the header starts at byte N (the stub's length), whatever
                    the stub says
  -q, --quiet       no progress and no notes on standard error, only errors
                    (the output's path still goes to standard output)
  --progress WHEN   auto (a redrawn line on a terminal, a line per piece
                    otherwise), always or never
  -h, --help        show this text
  --version         show the version

The output is written under a temporary name beside its final one, flushed
to the disk and moved into place only when whole: a failed or interrupted run
leaves nothing behind. Pieces are looked for beside FILE, then in
--pieces-dir. A checksum file NAME.sha256 beside FILE (as selfbuild-make
writes it) is checked in the same pass, unless --no-verify; a file of the
set that it does not list is not verified (exit 3).

Exit status: 0 done; 1 failed; 2 bad usage; 3 the data does not match its
checksums or sizes (or, with --check, a piece is missing).
)help";

}  // namespace stuboptions

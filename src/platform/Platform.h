// Files, folders, the program's own path and the temporary-files folder:
// one interface for every system, implemented once per OS (posix/, win32/).
//
// Errors, as std::filesystem has them: an action returns the system's
// reason as a std::error_code (empty when it succeeded); a query returns its
// answer and sets ec to the system's reason when it could not be had. The
// query forms without ec give the same answer for callers that act on the
// answer alone (and, in the Windows stub, without the code that keeps the
// reason).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace platform {

// How paths are spelled on this system.
struct PathRules {
  char Separator;                   // put between a folder and a file name
  std::string_view ExtensionStops;  // characters that end the search for an extension
  bool WindowsNames;                // drive prefixes and device names (CON, NUL.txt) are special
};

// Splitting and joining paths with this system's separators: '/' on POSIX;
// '\\' and '/' on Windows, and the ':' of a drive prefix (C:name). Where a
// piece's name is formed the extension search has its own rule
// (PathRules::ExtensionStops).
//
// Where the last component of path starts: behind its last separator, or
// behind a drive prefix; 0 for a bare name.
std::size_t FileNameStart(std::string_view path);
// The last component: the whole path when it has no separator, empty when
// it ends in one.
inline std::string FileNameOf(std::string_view path) { return std::string(path.substr(FileNameStart(path))); }
// The folder part with its closing separator ("dir/", "/", "C:"); empty for
// a bare name, which is in the current folder.
inline std::string FolderOf(std::string_view path) { return std::string(path.substr(0, FileNameStart(path))); }
// The folder of path as messages name it: "." for a bare name (the current
// folder), otherwise FolderOf(path). Its closing separator stays, or goes
// where closingSeparator is false, except where the folder is a root ("/",
// "C:\\") or a drive's current folder ("C:"), which it would change.
std::string FolderNamed(std::string_view path, bool closingSeparator = true);
// name inside folder: a separator between the two unless folder ends in one
// (or is empty).
std::string Joined(std::string_view folder, std::string_view name);

// What this system is like, as constants rather than variables of its own
// file: the code for what another system does (header text to decode, UTF-8
// names to check, copies inside the system) is then left out of programs
// that never need it, the Windows stub among them.
//
// NativePathRules: the rules above for this system's paths.
// NativeTextIsUtf8: whether this system's own text (window texts, file
//   names) is UTF-8. Where it is not, it is the ANSI code page that
//   self-build files made on Windows carry, and header bytes are used as
//   they are.
// CopiesInsideSystem: whether File::CopyFrom can copy at all; where it
//   cannot, it always returns std::errc::not_supported having copied nothing.
#ifdef _WIN32
inline constexpr PathRules NativePathRules{'\\', ".\\:", true};
inline constexpr bool NativeTextIsUtf8 = false;
inline constexpr bool CopiesInsideSystem = false;
#else
inline constexpr PathRules NativePathRules{'/', "./", false};
inline constexpr bool NativeTextIsUtf8 = true;
inline constexpr bool CopiesInsideSystem = true;
#endif

// What other programs may do with a file while we hold it open. Systems
// without sharing modes accept the request and enforce nothing.
enum class Sharing { None, Read };

// The identity of a file, the same however its path is spelled.
struct FileId {
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  bool Valid = false;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// An open file. Closed by Close() or by the destructor, whichever comes first.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept : Handle(other.Handle) { other.Handle = InvalidHandle; }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      Handle = other.Handle;
      other.Handle = InvalidHandle;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading.
  static File OpenRead(const std::string& path, Sharing sharing, std::error_code& ec);
  // Opens the system's null device for writing: every write is taken and
  // nothing is kept.
  static File OpenDiscard(std::error_code& ec);
  // Creates a new, empty file in the folder of finalPath under a name that no
  // entry has yet (derived from finalPath's file name), for reading and
  // writing with no sharing: exclusively, never through a link, never an
  // existing file, and open to its owner only until GrantDefaultAccess.
  // tempPath receives its path. The file is held against
  // RemoveAbandonedTemporaries while it is open (a lock on POSIX, its
  // sharing mode on Windows), and created hidden where the system marks
  // hidden files by an attribute.
  static File CreateTemporary(const std::string& finalPath, std::string& tempPath, std::error_code& ec);

  bool IsOpen() const { return Handle != InvalidHandle; }
  std::error_code Seek(std::int64_t offset);  // counted from the beginning
  std::int64_t Position(std::error_code& ec) const;
  std::int64_t Length(std::error_code& ec) const;
  // Reads until size bytes have arrived, the file ends or an error occurs,
  // and returns how many bytes arrived. Bytes that arrived stay in buffer.
  std::size_t Read(void* buffer, std::size_t size, std::error_code& ec);
  // The same from offset, leaving the position alone, so that another
  // thread may read what this one has written while it goes on writing.
  // std::errc::not_supported where the system has no such read.
  std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t size, std::error_code& ec) const;
  // Writes all size bytes. A short write that is not an error is continued;
  // only an error or a write that makes no progress fails.
  std::error_code Write(const void* buffer, std::size_t size);
  // Copies count bytes from source's position to this file's position inside
  // the system, so they never pass through the program's memory. Where the
  // system offers no such copy for these two files, returns
  // std::errc::not_supported having copied nothing, and the caller copies
  // through a buffer. copied grows by what reached this file, also on failure.
  std::error_code CopyFrom(File& source, std::int64_t count, std::int64_t& copied);
  // Cuts the file to length bytes (or extends it with zeros); the position
  // is left where it was.
  std::error_code Truncate(std::int64_t length);
  // Gives the file the access a file newly created by this user gets (the
  // umask on POSIX; the folder's inherited permissions on Windows).
  std::error_code GrantDefaultAccess();
  // The same for a program: executable as well where the system marks
  // programs (0777 less the umask on POSIX; on Windows as above).
  std::error_code GrantProgramAccess();
  // Sets aside disk space for length bytes where the file system can,
  // without changing the file's length, so that a full disk shows before
  // the data is written; std::errc::not_supported where it cannot.
  std::error_code Reserve(std::int64_t length);
  // Writes everything written so far through to the disk.
  std::error_code Sync();
  // The identity of the open file; not Valid when it cannot be had, and ec
  // says why (std::errc::not_supported where the file system keeps none).
  FileId Id(std::error_code& ec) const;
  FileId Id() const;
  // A second handle that keeps a temporary file held (see CreateTemporary)
  // after this one is closed, until it is closed itself; the file can still
  // be moved while it is open. Empty where the hold ends with the handle
  // that made the file (Windows: a file open without sharing cannot be
  // moved by name).
  File KeepHeld() const;
  void Close();
  // Closes the file and reports whether the system accepted the close (a
  // file system may report a write error only here).
  std::error_code CloseChecked();

 private:
  static constexpr std::intptr_t InvalidHandle = -1;
  explicit File(std::intptr_t handle) : Handle(handle) {}
  std::intptr_t Handle = InvalidHandle;
};

// The full path of the running program's file; empty when it cannot be had.
std::string OwnPath(std::error_code& ec);
std::string OwnPath();

// The path made full the way the system resolves it (the current folder,
// a drive letter alone standing for that drive's current folder), so that
// a folder checked, created and written to is one and the same; the path
// as it is where nothing can be made of it. POSIX takes paths as they are.
std::string FullPath(const std::string& path);

// True when the file system has an entry of that name that is not a folder.
// No entry of that name (nor a folder to hold it) is an answer, not an
// error; ec tells why the system could not say (a folder that may not be
// searched, a name too long, a loop of links).
bool FileExists(const std::string& path, std::error_code& ec);
bool FileExists(const std::string& path);
// True when the path names an existing folder (a trailing separator is
// fine); ec as for FileExists.
bool FolderExists(const std::string& path, std::error_code& ec);
bool FolderExists(const std::string& path);
// Creates the folder and every missing folder above it, outermost first.
// Levels that cannot be created are passed over; the system's reason for
// the last level that could not be created is returned (empty when the
// folder exists afterwards).
std::error_code CreateFolders(const std::string& path);
// Deletes a file; the system's reason when it could not be deleted.
std::error_code RemoveFile(const std::string& path);

// Removes the temporary files that CreateTemporary made for finalPath in
// runs that ended without removing them (killed, or the power failed):
// those that no process holds any more. Returns the paths removed.
std::vector<std::string> RemoveAbandonedTemporaries(const std::string& finalPath);

// True when the system resolves path to an existing file that has another
// name (a Windows short 8.3 alias such as IMPO~SWP.TXT for a long name):
// writing under path would replace that other file.
bool NamesOtherFile(const std::string& path);

// path with its last component spelled as the file system spells the
// entry it names: on Windows its long name where path gives the short 8.3
// alias (HOLIDA~1.EXE for Holiday.exe), and without the trailing dots and
// spaces the system drops (Holiday.exe. for Holiday.exe). path as it is on
// POSIX, and where there is no such entry; where the system cannot say
// whether there is one, ec holds its reason.
std::string LongName(const std::string& path, std::error_code& ec);

// What an entry of the file system is, links not followed.
// When the system cannot say (a name too long, a folder that may not be
// searched), ec holds its reason and the entry counts as Other.
enum class EntryKind { Missing, File, Other };
EntryKind EntryAt(const std::string& path, std::error_code& ec);
EntryKind EntryAt(const std::string& path);

// Moves the file at from to the name to, in the same folder, in one step:
// at no moment is there neither the old nor the new file under to. With
// replace an entry under to is replaced (never followed when it is a link);
// without it the move fails with std::errc::file_exists when to is taken.
// The move is written through to the disk before this returns (on POSIX
// where this user may read the folder; a drop box cannot be synced).
std::error_code MoveIntoPlace(const std::string& from, const std::string& to, bool replace);
// std::errc::not_supported where MoveIntoPlace without replace cannot work
// in finalPath's folder: a file system with neither a no-replace move nor
// hard links (some FUSE and network file systems). Found by trying it on
// two files of its own there, before anything is written; any other
// outcome counts as working, and the steps that follow say what is wrong.
std::error_code ProbeMoveWithoutReplace(const std::string& finalPath);
// The folder for temporary files, with a closing separator; empty when the
// system cannot say, and ec says why.
std::string TempFolderPath(std::error_code& ec);
std::string TempFolderPath();
// A path as the shell takes it: "~" alone, or followed by a separator, is
// the user's home folder ($HOME, else the password database's entry on
// POSIX; %USERPROFILE% on Windows). Other paths, "~user" among them, and
// every path where the home folder cannot be had, stay as they are.
std::string HomeExpanded(const std::string& path);
// The identity of the file at path; not Valid when it cannot be had, and ec
// says why (a missing file included).
FileId IdOf(const std::string& path, std::error_code& ec);
FileId IdOf(const std::string& path);

}  // namespace platform

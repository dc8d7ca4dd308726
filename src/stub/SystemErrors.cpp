// The table behind PortableErrorOf: the stub's own std::system_category()
// (StubRuntime.cpp) compares Windows errors with std::errc values through it,
// exactly as the library's category does (a test checks every code).
#include "stub/SystemErrors.h"

#include <windows.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace stubruntime {
namespace {

// Answers which errno value a Windows error code corresponds to, by binary search in a table that
// is fixed at compile time. The pairs are written as rows of this type, then split into two
// columns in which the same index means the same row. A compile-time check holds the code column
// in order, and the lookup reads only the columns. A row whose code exceeds 65535 or whose errno
// exceeds 255 does not compile, since braces refuse a constant that does not fit.
struct Mapping {
  std::uint16_t SystemError;
  std::uint8_t PortableError;
};

// Sorted by Windows error code, for the binary search.
constexpr Mapping Mappings[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},
    {ERROR_PATH_NOT_FOUND, ENOENT},
    {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_ACCESS_DENIED, EACCES},
    {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
    {ERROR_INVALID_DATA, EINVAL},
    {ERROR_OUTOFMEMORY, ENOMEM},
    {ERROR_INVALID_DRIVE, ENODEV},
    {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_WRITE_PROTECT, EROFS},
    {ERROR_BAD_UNIT, ENODEV},
    {ERROR_CRC, EIO},
    {ERROR_SEEK, EINVAL},
    {ERROR_SECTOR_NOT_FOUND, EINVAL},
    {ERROR_SHARING_VIOLATION, EBUSY},
    {ERROR_LOCK_VIOLATION, EBUSY},
    {ERROR_SHARING_BUFFER_EXCEEDED, ENOLCK},
    {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_SUPPORTED, ENOSYS},
    {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_DEV_NOT_EXIST, ENOENT},
    {ERROR_BAD_NET_RESP, ENOSYS},
    {ERROR_UNEXP_NET_ERR, EIO},
    {ERROR_NETNAME_DELETED, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_CANNOT_MAKE, EPERM},
    {ERROR_INVALID_PARAMETER, EINVAL},
    {ERROR_NO_PROC_SLOTS, EAGAIN},
    {ERROR_INVALID_AT_INTERRUPT_TIME, EINTR},
    {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_OPEN_FAILED, EIO},
    {ERROR_DISK_FULL, ENOSPC},
    {ERROR_NO_MORE_SEARCH_HANDLES, ENFILE},
    {ERROR_CALL_NOT_IMPLEMENTED, ENOSYS},
    {ERROR_INVALID_NAME, ENOENT},
    {ERROR_MOD_NOT_FOUND, ENOENT},
    {ERROR_PROC_NOT_FOUND, ESRCH},
    {ERROR_CHILD_NOT_COMPLETE, EBUSY},
    {ERROR_NEGATIVE_SEEK, EINVAL},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
    {ERROR_SIGNAL_REFUSED, EIO},
    {ERROR_BAD_PATHNAME, ENOENT},
    {ERROR_SIGNAL_PENDING, EBUSY},
    {ERROR_MAX_THRDS_REACHED, EAGAIN},
    {ERROR_BUSY, EBUSY},
    {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_INVALID_EXE_SIGNATURE, ENOEXEC},
    {ERROR_EXE_MARKED_INVALID, ENOEXEC},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},
    {ERROR_IOPL_NOT_ENABLED, ENOEXEC},
    {ERROR_NO_SIGNAL_SENT, EIO},
    {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_META_EXPANSION_TOO_LONG, EINVAL},
    {ERROR_INVALID_SIGNAL_NUMBER, EINVAL},
    {ERROR_THREAD_1_INACTIVE, EINVAL},
    {ERROR_EXE_MACHINE_TYPE_MISMATCH, ENOEXEC},
    {ERROR_BAD_PIPE, EINVAL},
    {ERROR_PIPE_BUSY, EBUSY},
    {ERROR_NO_DATA, EPIPE},
    {ERROR_MORE_DATA, EMSGSIZE},
    {ERROR_INVALID_EA_NAME, EINVAL},
    {ERROR_DIRECTORY, ENOTDIR},
    {ERROR_NOT_OWNER, EPERM},
    {ERROR_INVALID_ADDRESS, EINVAL},
    {ERROR_PIPE_CONNECTED, EBUSY},
    {ERROR_IO_INCOMPLETE, EAGAIN},
    {ERROR_IO_PENDING, EAGAIN},
    {ERROR_NOACCESS, EFAULT},
    {ERROR_FILE_INVALID, ENXIO},
    {ERROR_NO_TOKEN, EINVAL},
    {ERROR_SERVICE_REQUEST_TIMEOUT, EBUSY},
    {ERROR_PROCESS_ABORTED, EFAULT},
    {ERROR_END_OF_MEDIA, ENOSPC},
    {ERROR_FILEMARK_DETECTED, EIO},
    {ERROR_BEGINNING_OF_MEDIA, EIO},
    {ERROR_SETMARK_DETECTED, EIO},
    {ERROR_NO_DATA_DETECTED, EIO},
    {ERROR_INVALID_BLOCK_LENGTH, EIO},
    {ERROR_BUS_RESET, EIO},
    {ERROR_IO_DEVICE, EIO},
    {ERROR_EOM_OVERFLOW, EIO},
    {ERROR_POSSIBLE_DEADLOCK, EDEADLK},
    {ERROR_TOO_MANY_LINKS, EMLINK},
    {ERROR_DEVICE_REQUIRES_CLEANING, EIO},
    {ERROR_DEVICE_DOOR_OPEN, EIO},
    {ERROR_BAD_DEVICE, ENODEV},
    {ERROR_CANCELLED, EINTR},
    {ERROR_CONNECTION_REFUSED, ECONNREFUSED},
    {ERROR_PRIVILEGE_NOT_HELD, EPERM},
    {ERROR_NONE_MAPPED, EINVAL},
    {ERROR_FILE_CORRUPT, EEXIST},
    {ERROR_DISK_CORRUPT, EIO},
    {ERROR_NO_SYSTEM_RESOURCES, EFBIG},
    {ERROR_NONPAGED_SYSTEM_RESOURCES, EAGAIN},
    {ERROR_PAGED_SYSTEM_RESOURCES, EAGAIN},
    {ERROR_WORKING_SET_QUOTA, EAGAIN},
    {ERROR_PAGEFILE_QUOTA, EAGAIN},
    {ERROR_COMMITMENT_LIMIT, EAGAIN},
    {ERROR_TIMEOUT, EBUSY},
    {ERROR_NOT_ENOUGH_QUOTA, EIO},
    {ERROR_BAD_USERNAME, EINVAL},
    {ERROR_OPEN_FILES, EAGAIN},
    {ERROR_ACTIVE_CONNECTIONS, EAGAIN},
    {ERROR_DEVICE_IN_USE, EAGAIN},
    {ERROR_DS_GENERIC_ERROR, EIO},
};

// Taken from the table itself, so a row added or removed resizes both columns and the search range
// with it.
constexpr std::size_t Count = std::size(Mappings);

// The table as two columns, so that no pair is padded to four bytes.
constexpr std::array<std::uint16_t, Count> SystemErrors = [] {
  // Filled during compilation; nothing reads Mappings at run time.
  std::array<std::uint16_t, Count> column{};
  for (std::size_t i = 0; i < Count; ++i) column[i] = Mappings[i].SystemError;
  return column;
}();
// Copied in the same row order as SystemErrors: the search finds an index there and uses it here,
// so the two must never be reordered separately.
constexpr std::array<std::uint8_t, Count> PortableErrors = [] {
  std::array<std::uint8_t, Count> column{};
  for (std::size_t i = 0; i < Count; ++i) column[i] = Mappings[i].PortableError;
  return column;
}();

// Compares each code with the one before it, hence the start at 1. Equal neighbours fail as well
// as descending ones, because with a duplicate code the errno returned would depend on which row
// the search met first.
constexpr bool IsSorted() {
  for (std::size_t i = 1; i < Count; ++i)
    if (SystemErrors[i - 1] >= SystemErrors[i]) return false;
  return true;
}
// A row put in the wrong place stops the build here; otherwise the search could pass it by and
// return -1 for a code that is in the table.
static_assert(IsSorted(), "the search needs the table sorted by Windows error code");

}  // namespace

// The parameter keeps its full width: a value above 65535 is compared as it is, not cut to 16
// bits, so it matches no row and gives -1.
int PortableErrorOf(unsigned long systemError) {
  // Success has no row. Without this line it would give -1, and SystemCategory would keep 0 as a
  // system condition instead of the generic one.
  if (systemError == 0) return 0;
  // The rows still possible are those from low up to but not including high, so middle is always a
  // valid index.
  std::size_t low = 0, high = Count;
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (SystemErrors[middle] < systemError) {
      low = middle + 1;
    } else if (SystemErrors[middle] > systemError) {
      // high is exclusive, so this drops middle too. Code 1, below the first row's 2, brings high
      // down to 0 and ends the loop.
      high = middle;
    } else {
      return PortableErrors[middle];
    }
  }
  // Cannot be confused with a table value, as the errno column is unsigned.
  return -1;
}

}  // namespace stubruntime

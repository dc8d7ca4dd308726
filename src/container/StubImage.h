// What a self-build file's stub is and where its image ends, read from the
// file's first bytes without running anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "container/SelfBuildHeader.h"
#include "platform/Platform.h"

enum class StubKind { Unknown, Linux, Windows32, Windows64, WindowsOther };

// The kind of program that head (the file's first bytes) starts.
StubKind StubKindOf(std::span<const std::byte> head);
std::string_view StubKindName(StubKind kind);

// The end of a Windows program's image as its PE headers give it: where
// the raw data of its last section ends, which is where anything appended
// to the program begins. Empty when head does not hold whole, sane PE
// headers.
std::optional<std::int64_t> PeImageEnd(std::span<const std::byte> head);

// A Windows program's certificate table (its Authenticode signature) as the
// security entry of its PE headers gives it: a file offset and a length.
struct CertificateTable {
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
};
// Empty when head holds no whole PE headers or they name no table.
std::optional<CertificateTable> PeCertificateTable(std::span<const std::byte> head);

// Where the data of a self-build file (its first piece) ends. Signing a
// finished Windows program appends a certificate table at the file's end
// and points its PE headers at it; the first piece then ends where that
// table starts. Signing pads a file to a multiple of 8 bytes first: where
// the whole rebuilt file is in the first piece (TotalSize given as total),
// a first piece longer than total by 1 to 7 zero bytes right before a table
// that starts on a multiple of 8 ends at total, since those bytes cannot
// belong to it. Without a table the data runs to the file's end. A table
// that is anything else (outside the file, starting before the first
// piece, not ending the file) makes the file damaged: the result is then
// empty and ec is clear. A read that fails sets ec. Moves the file's
// position.
std::optional<std::int64_t> SelfBuildDataEnd(platform::File& file, std::int64_t fileLength,
                                             std::int64_t firstPieceOffset, std::int64_t total,
                                             std::error_code& ec);

// Whether every text of header lies within its field: all that is asked of
// a header where its place is known (sealed, or given by the user), so that
// an empty file name or a negative size is refused later with its reason.
bool HeaderTextsFit(const SelfBuildHeader& header);

// Whether header can be one that a self-build file carries: every text
// within its field, a file name, a size that is not negative. Used to tell
// a header from other bytes when its place is only guessed.
bool IsPlausibleHeader(const SelfBuildHeader& header);

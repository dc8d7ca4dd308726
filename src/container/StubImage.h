// What a self-build file's stub is and where its image ends, read from the
// file's first bytes without running anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "container/SelfBuildHeader.h"

enum class StubKind { Unknown, Linux, Windows32, Windows64, WindowsOther };

// The kind of program that head (the file's first bytes) starts.
StubKind StubKindOf(std::span<const std::byte> head);
std::string_view StubKindName(StubKind kind);

// The end of a Windows program's image as its PE headers give it: where
// the raw data of its last section ends, which is where anything appended
// to the program begins. Empty when head does not hold whole, sane PE
// headers.
std::optional<std::int64_t> PeImageEnd(std::span<const std::byte> head);

// Whether every text of header lies within its field: all that is asked of
// a header where its place is known (sealed, or given by the user), so that
// an empty file name or a negative size is refused later with its reason.
bool HeaderTextsFit(const SelfBuildHeader& header);

// Whether header can be one that a self-build file carries: every text
// within its field, a file name, a size that is not negative. Used to tell
// a header from other bytes when its place is only guessed.
bool IsPlausibleHeader(const SelfBuildHeader& header);

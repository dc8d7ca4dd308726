// The fixed texts the rebuild engine and the main window show, word for word.
#pragma once

#include <string_view>

namespace messages {
// Shown by LoadHeader when the header cannot be opened or read in full.
inline constexpr std::string_view Error10 = "Error in Self Build File - Error Num 10";
// Shown when copying the first piece fails, unless the cause is JoinError::DamagedSignature or the
// observer.
inline constexpr std::string_view Error11 = "Error in Self Build File - Error Num 11";
// Covers failures before the first piece and from piece 1 on; session.Failure keeps the exact
// reason.
inline constexpr std::string_view Error30 = "Unable To Build File - Error Num 30";
inline constexpr std::string_view NoTargetDir = "You must specific target directory";
inline constexpr std::string_view AskBuildDir = "Target directory not found - Do you want to build it";
inline constexpr std::string_view UnableToBuildDir = "Unable to build directory";
inline constexpr std::string_view FileRestored = "File Restored";
inline constexpr std::string_view DamagedSignature =
    "This file is damaged: its signature is not where a signature ends the file. Get this file again.";
// JoinPieces shows nothing itself on a Stop, it only returns false.
inline constexpr std::string_view Terminated = "Restore terminated by user";
}  // namespace messages

// Byte counts as people write them (9MB, 650M, 1GiB) and as the programs
// show them (23.8 MiB, 1,048,576).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// Why text is not a size of at most limit bytes, or nothing with value set.
// Decimal digits, optionally followed by a unit as split(1) takes them, in
// either case: K, M, G and KiB, MiB, GiB count in 1024s; KB, MB, GB in
// 1000s; B is a byte. No sign, no spaces, no fraction. option names the
// option in the message.
std::optional<std::string> ParseSize(std::string_view option, std::string_view text, std::int64_t limit,
                                     std::int64_t& value);

// 1,048,576
std::string Grouped(std::int64_t bytes);
// 23.8 MiB, 512 B: one decimal above a KiB, for a line that changes.
std::string Human(double bytes);
// 300 MiB, 23.8 MiB, 512 bytes: for a sentence, without a decimal that
// adds nothing.
std::string SizeText(std::int64_t bytes);

}  // namespace cli

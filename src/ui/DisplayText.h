// Text as the windows show it.
#pragma once

#include <string>
#include <string_view>

// Line breaks for the windows: CR LF, a lone CR and LF each become one "\n".
std::string DisplayLines(std::string_view text);

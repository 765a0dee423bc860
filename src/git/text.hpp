#pragma once

#include <string>
#include <string_view>

namespace vantrope::git {

// Turns bytes into valid UTF-8: each maximal invalid subpart becomes one
// U+FFFD, the way the Unicode standard and the WHATWG decoder do it. Valid
// input (the usual case) is handed back without a copy.
std::string decode_utf8(std::string bytes);

// Strips characters with the Unicode White_Space property from both ends of
// valid UTF-8 text. Inner white space stays.
std::string_view trim_white_space(std::string_view text);

}  // namespace vantrope::git

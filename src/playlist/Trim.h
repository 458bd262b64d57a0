// Blank trimming shared by the playlist reader and the upstream header parser.
#pragma once

#include <string>

// A copy of text without leading blanks and tabs and without trailing
// blanks, tabs, CR and LF. A leading CR or LF is kept.
std::string trim(const std::string& text);

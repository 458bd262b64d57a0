/*
 * Strips a line by locating both ends, then copying once.
 */
#include "playlist/Trim.h"

std::string trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) {
    return std::string();
  }
  const auto last = text.find_last_not_of(" \t\r\n");
  if (last == std::string::npos) {  // only blanks, tabs, CR and LF
    return std::string();
  }
  // last is never before first, as its character is no blank either.
  return text.substr(first, last - first + 1);
}

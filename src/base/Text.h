// Small text helpers shared by every layer: blank trimming, the one
// case-insensitive compare, and the bounded decimal readers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A copy of text without leading blanks and tabs and without trailing
// blanks, tabs, CR and LF. A leading CR or LF is kept.
std::string trim(const std::string& text);
// The same part of text, as a view into it.
std::string_view trimView(std::string_view text);

// Header names, tokens such as origins, tag names and URI schemes compare
// without regard to case.
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// Whether text begins with prefix, compared without regard to case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

// The decimal number at the start of text as strtol reads it in base 10
// (leading blanks and a sign allowed, anything after the digits ignored, 0
// when there are none), clamped into the signed 32-bit range.
std::int32_t readClampedInt32(const char* text);
// The same, as strtoll reads it, clamped into the signed 64-bit range.
std::int64_t readClampedInt64(const char* text);

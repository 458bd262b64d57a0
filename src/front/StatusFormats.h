// The status report in the three forms the proxy answers with: an HTML page
// for a person (no script, readable on a phone), JSON, and the Prometheus
// text exposition format 0.0.4. Text of any origin (a channel URL) comes out
// as valid UTF-8, escaped for the form it goes into.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "front/StatusReport.h"

std::string writeStatusHtml(const StatusReport& report);
std::string writeStatusJson(const StatusReport& report);
std::string writeMetrics(const StatusReport& report);

// What any of the three forms of a report is shorter than: 8 sessions, a
// channel of at most 203 bytes each (its log form), every libcurl error.
inline constexpr std::size_t kStatusReplyLimit = 64 * 1024;

// The content types that go with them.
inline constexpr const char* kStatusHtmlType = "text/html; charset=utf-8";
inline constexpr const char* kStatusJsonType = "application/json";
inline constexpr const char* kMetricsType = "text/plain; version=0.0.4; charset=utf-8";

// text with every byte that does not belong to a valid UTF-8 sequence, and
// every control character but line feed, as U+FFFD.
std::string validUtf8(std::string_view text);

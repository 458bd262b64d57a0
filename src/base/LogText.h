// Text from outside (upstream bodies, header values, URLs, request lines)
// goes into a log line only through forLog: a line stays short and a
// terminal shows no byte of it as a control.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How many bytes of outside text a log line shows before "...".
inline constexpr std::size_t logTextLimit = 200;

// text cut to its first logTextLimit bytes ("..." appended when cut), with
// every control byte and 0x7F written as \xNN; other bytes, UTF-8 included,
// stay as they are.
std::string forLog(std::string_view text);

// url for a log line (forLog), with the value of every "token" query
// parameter written as "***": tokens are access secrets, and a device's log
// is read by more people than its archive account.
std::string urlForLog(std::string_view url);

// url for a page that shows what is being watched (forLog), with the value
// of every query parameter written as "***": beside tokens a query may carry
// other secrets (a signature, a user name).
std::string urlWithoutQueryValues(std::string_view url);

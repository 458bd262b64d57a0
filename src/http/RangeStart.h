// Where the part of a resource that a client request asks for begins.
#pragma once

#include <cstdint>
#include <optional>

#include "net/Http.h"

// The first byte position of the request's Range header, a single
// "bytes=<first>-[<last>]" range; none without such a header or for another
// form (a suffix range, several ranges, another unit).
std::optional<std::uint64_t> rangeStart(const net::HttpMessage& message);

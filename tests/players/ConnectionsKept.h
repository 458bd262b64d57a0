// Whether a real player kept its connections to the proxy, told by the log.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <iostream>
#include <string>

#include "Occurrences.h"

// Requests came on connections that had served one before. A proxy that
// closed after every reply would log a close per request (and one for the
// start's probe). How many a player reuses is its own affair: ffmpeg opens a
// connection of its own for every encrypted segment.
inline void expectConnectionsKept(const std::string& log) {
  const std::size_t requests = testsupport::occurrences(log, "Client request: ");
  const std::size_t closes = testsupport::occurrences(log, "Connection to client closed\n");
  std::cout << requests << " requests on " << closes << " closed connections" << std::endl;
  EXPECT_GT(requests, closes + 5) << log;
}

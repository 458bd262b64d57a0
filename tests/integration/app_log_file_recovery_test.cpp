// The log file of the running binary after a write failed (a full disk,
// played by a file-size limit with SIGXFSZ ignored): later lines arrive as
// soon as writing works again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "HttpClient.h"
#include "Patience.h"
#include "ServerProcess.h"
#include "TempDir.h"

namespace {

using namespace testsupport;

// Sets the file-size limit of another process.
void limitFileSize(pid_t pid, rlim_t bytes) {
  rlimit limit{bytes, RLIM_INFINITY};
  ASSERT_EQ(::prlimit(pid, RLIMIT_FSIZE, &limit, nullptr), 0);
}

bool logHolds(const TempDir& dir, const std::string& text) {
  return eventually([&] { return dir.read("proxy.log").find(text) != std::string::npos; });
}

TEST(AppLogFile, WritingResumesAfterAFailedWrite) {
  TempDir dir;
  // Ignored dispositions survive exec: the proxy gets EFBIG instead of the signal.
  sighandler_t previous = ::signal(SIGXFSZ, SIG_IGN);
  RunningProxy proxy({"--log-file", dir.path("proxy.log")});
  ::signal(SIGXFSZ, previous);
  ASSERT_TRUE(logHolds(dir, "Starting server on"));
  // The probe that saw the proxy listening leaves a line too, which may come
  // after the start line: the size is taken once both are written.
  ASSERT_TRUE(logHolds(dir, "Connection to client closed\n"));

  // The file may not grow: the lines of this request fail to be written.
  const auto size = std::filesystem::file_size(dir.path("proxy.log"));
  limitFileSize(proxy.process.pid(), size);
  EXPECT_EQ(parseReply(get(proxy.port, "/while-full")).statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(std::filesystem::file_size(dir.path("proxy.log")), size);

  limitFileSize(proxy.process.pid(), RLIM_INFINITY);
  EXPECT_EQ(parseReply(get(proxy.port, "/after-full")).statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_TRUE(logHolds(dir, "URI not found: /after-full\n")) << dir.read("proxy.log");

  proxy.process.signal(SIGTERM);
  EXPECT_EQ(proxy.process.waitExit(), 0);
  EXPECT_TRUE(logHolds(dir, "Terminating\n"));
}

}  // namespace

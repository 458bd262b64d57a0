/*
 * Forks and execs hlsgate with its two output streams sent to files in a fresh folder under /tmp,
 * and lets a test follow it through those files and its exit status. The files are reread on each
 * call, so waiting for a log text is plain polling. Once waitExit has reaped the child, the exited
 * flag keeps the destructor from signalling a pid that may by then belong to another process.
 * RunningProxy adds a free port on the command line and a wait for the first connection.
 */
#include "ServerProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "HttpClient.h"

namespace testsupport {

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays 0 from the initializer, so bind takes a port of the kernel's choosing, which
  // getsockname then reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

int listenOnLoopback(int backlog, int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(fd, backlog);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  port = ntohs(addr.sin_port);
  // The socket stays open, so the port stays taken; the descriptor is the caller's to close.
  return fd;
}

// A file that cannot be opened reads as empty, so the log may be asked for before the child has
// created it.
static std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool underEmulation() { return HLSGATE_EMULATOR[0] != '\0'; }

std::string targetLibrary(const std::string& path) {
  return std::string("/usr/lib/") + HLSGATE_LIBRARY_ARCHITECTURE + "/" + path;
}

std::string fakeTimeLibrary() {
  // The error_code overload keeps exists from throwing; a path that cannot be examined counts as
  // not installed.
  std::error_code error;
  std::string library = targetLibrary("faketime/libfaketimeMT.so.1");
  return std::filesystem::exists(library, error) ? library : "";
}

// The one place that decides how hlsgate is started. Under emulation the
// emulator comes first and takes "env" settings as its own -E options: they
// are meant for hlsgate, and a preloaded target library would only make the
// build machine's loader complain in env.
static std::vector<std::string> proxyCommand(const std::vector<std::string>& args,
                                             const std::vector<std::string>& prefix) {
  std::vector<std::string> argv;
  // Under emulation the prefix env A=1 becomes the emulator, -E A=1, hlsgate and its args; another
  // prefix, such as valgrind, stays in front of the emulator.
  if (underEmulation() && !prefix.empty() && prefix.front() == "env") {
    argv.push_back(HLSGATE_EMULATOR);
    for (std::size_t i = 1; i < prefix.size(); ++i) {
      argv.push_back("-E");
      argv.push_back(prefix[i]);
    }
  } else {
    argv = prefix;
    if (underEmulation()) argv.push_back(HLSGATE_EMULATOR);
  }
  argv.push_back(HLSGATE_BINARY);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

ServerProcess::ServerProcess(const std::vector<std::string>& args,
                             const std::vector<std::string>& prefix) {
  char tmpl[] = "/tmp/hlsgate-test-XXXXXX";
  if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  dir = tmpl;
  std::vector<std::string> argv = proxyCommand(args, prefix);
  std::string errPath = dir + "/stderr", outPath = dir + "/stdout";
  child = ::fork();
  // The child must not return into the test program: when exec fails it ends in _exit, which skips
  // the exit handlers inherited from the parent, and waitExit reports 127.
  if (child == 0) {
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, 2);
    ::dup2(out, 1);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    ::execvp(cargv[0], cargv.data());
    ::_exit(127);
  }
}

ServerProcess::~ServerProcess() {
  // A failed fork leaves child at -1, and kill on -1 would signal every process it may reach. The
  // waitpid after the kill leaves no zombie.
  if (child > 0 && !exited) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  std::string cmd = "rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

std::string ServerProcess::log() const { return readWhole(dir + "/stderr"); }
std::string ServerProcess::output() const { return readWhole(dir + "/stdout"); }

bool ServerProcess::waitForLog(const std::string& text, std::chrono::milliseconds timeout) const {
  return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
}

void ServerProcess::signal(int sig) const { ::kill(child, sig); }

void ServerProcess::stopCleanly(std::chrono::milliseconds timeout) {
  signal(SIGTERM);
  // A time-out gives an empty optional, which does not equal 0 and so fails as well. The log is
  // read only after this wait, so that reports written at exit are in it.
  EXPECT_EQ(waitExit(timeout), 0);
  std::string text = log();
  EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
  EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
}

std::optional<int> ServerProcess::waitExit(std::chrono::milliseconds timeout) {
  // The status can be collected only once, so a second call after the exit returns nothing at
  // once.
  if (exited) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // Death by a signal is told the way a shell does: SIGKILL, 9, gives 137.
      return 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

RunningProxy::RunningProxy(const std::vector<std::string>& extraArgs,
                           const std::vector<std::string>& prefix)
    : port(freePort()), process([&] {
        // port is declared before process in the struct, so it is already set when this runs.
        std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return args;
      }(), prefix) {
  eventually([this] { return canConnect(port); });
}

}  // namespace testsupport

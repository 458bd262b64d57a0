// The command-line settings of the process and their parsing.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

inline constexpr const char* kDefaultListenAddress = "127.0.0.1:8085";
// Clients served at once. A house's TVs and phones play with one to three
// connections each (playlist, segment, key) and a browser opens up to six:
// 64 serves a gateway's household, and 64 clients at their worst (each
// with a stalled transfer) stay within the memory bound stated in README.
inline constexpr std::int32_t kDefaultMaxClients = 64;

struct Settings {
  std::string listen = kDefaultListenAddress;
  std::string logFile;            // empty: log to standard error
  std::int32_t logFileSize = 0;   // KiB; 0: no rotation
  std::int32_t logFileCount = 0;  // files kept, the current one included; 0: no rotation
  std::string pidFile;            // empty: no PID file
  bool daemonize = false;
  // Web page origins allowed cross-origin access ("*": any); empty: none.
  std::vector<std::string> allowOrigins;
  // Host names the proxy answers to besides IP literals and localhost.
  std::vector<std::string> allowHosts;
  // Client networks served besides loopback; empty: the device's own networks.
  std::vector<std::string> allowClients;
  // Client networks shown the status pages besides loopback.
  std::vector<std::string> allowStatus;
  std::int32_t maxClients = kDefaultMaxClients;
};

enum class CommandLine {
  Run,       // all options read
  ShowHelp,  // --help: the usage went to standard output, the program ends with status 1
};

// Fills settings from the options in command-line order. Throws
// BadUsageException at the first option it cannot accept; the options before
// it have been applied. Arguments that are not options are ignored.
CommandLine parseCommandLine(int argc, char* argv[], Settings& settings);

// The usage text, one flushed line each.
void printUsage(std::ostream& out, const char* programName);

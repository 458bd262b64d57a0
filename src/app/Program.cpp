#include "app/Program.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>

#include "app/Daemon.h"
#include "app/LogFile.h"
#include "app/LogRedirect.h"
#include "app/MainLoop.h"
#include "app/PidFile.h"
#include "app/ProxyServer.h"
#include "app/Settings.h"
#include "app/Signals.h"
#include "base/Exceptions.h"

namespace {

constexpr int kStatusStopped = 0;
constexpr int kStatusHelp = 1;
constexpr int kStatusFatal = 255;

// Tests lower every time limit to this many seconds, so that they pass
// within a test's run; nothing else sets it.
constexpr const char* kTestTimeLimitVariable = "HLSGATE_TEST_TIME_LIMIT";

void applyTestTimeLimit(ProxyServer& server) {
  const char* text = std::getenv(kTestTimeLimitVariable);
  if (text == nullptr) return;
  const long seconds = std::strtol(text, nullptr, 10);
  if (seconds < 1 || seconds > 3600) return;
  const std::chrono::seconds limit(seconds);
  server.core.transfers.upstreamLimits.connect = limit;
  server.core.transfers.upstreamLimits.idle = limit;
  server.mgr.setSendTimeout(limit);
  server.mgr.setIdleTimeout(
      std::min<std::chrono::milliseconds>(limit, net::Manager::kDefaultIdleTimeout));
}

int serve(int argc, char* argv[], LogFile& logFile, LogRedirect& logRedirect, PidFile& pidFile) {
  Settings settings;
  if (parseCommandLine(argc, argv, settings) == CommandLine::ShowHelp) return kStatusHelp;

  installSignalHandlers();
  if (!settings.logFile.empty()) {
    logFile.open(settings.logFile, static_cast<std::uint32_t>(settings.logFileSize),
                 static_cast<std::uint32_t>(settings.logFileCount));
    logRedirect.to(logFile.stream.rdbuf());
  }
  if (settings.daemonize) daemonize();
  if (!settings.pidFile.empty() && !pidFile.create(settings.pidFile)) {
    throw Exception("Cannot lock pidfile, is another instance running?");
  }

  ProxyServer server(settings.listen);
  server.core.allowOrigins(CrossOrigin(settings.allowOrigins));
  server.core.allowedHosts = AllowedHosts(settings.allowHosts);
  if (!settings.allowClients.empty()) {
    server.core.allowedClients = ClientNetworks::listed(settings.allowClients);
  }
  server.core.status.allowed = ClientNetworks::listed(settings.allowStatus);
  server.mgr.setMaxClients(static_cast<std::size_t>(settings.maxClients));
  applyTestTimeLimit(server);
  std::clog << "Starting server on " << settings.listen << std::endl;
  server.bind();
  runMainLoop(server, logFile);
  std::clog << "Got signal " << stopSignal << ", exiting..." << std::endl;
  std::clog << "Terminating" << std::endl;
  return kStatusStopped;  // the server closes its connections on the way out
}

}  // namespace

int runProgram(int argc, char* argv[]) {
  // Released in reverse order at exit: the log stream goes back to standard
  // error, the log file closes, then the PID file is removed.
  PidFile pidFile;
  LogFile logFile;
  LogRedirect logRedirect;
  try {
    return serve(argc, argv, logFile, logRedirect, pidFile);
  } catch (const BadUsageException& e) {
    std::cerr << "Bad usage: " << e.message << std::endl;
    printUsage(std::cerr, argv[0]);
    return kStatusStopped;
  } catch (const Exception& e) {
    std::clog << "Fatal error: " << e.message << std::endl;
    return kStatusFatal;
  } catch (const std::exception& e) {
    // Out of memory and the like: still an orderly exit that removes the PID file.
    std::clog << "Fatal error: " << e.what() << std::endl;
    return kStatusFatal;
  }
}

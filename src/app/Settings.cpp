#include "app/Settings.h"

#include <getopt.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iostream>

#include "base/Exceptions.h"
#include "front/AllowedHosts.h"
#include "front/ClientNetworks.h"
#include "front/CrossOrigin.h"

namespace {

enum OptionCode { kHelp = 1, kListen, kLogFile, kLogFileSize, kLogFileCount, kDaemonize, kPidFile,
                  kAllowOrigin, kAllowHost, kAllowClient, kAllowStatus, kMaxClients };

// Also the order of the usage text.
const option kOptions[] = {
    {"help", no_argument, nullptr, kHelp},
    {"listen", required_argument, nullptr, kListen},
    {"log-file", required_argument, nullptr, kLogFile},
    {"log-file-size", required_argument, nullptr, kLogFileSize},
    {"log-file-count", required_argument, nullptr, kLogFileCount},
    {"daemonize", no_argument, nullptr, kDaemonize},
    {"pid-file", required_argument, nullptr, kPidFile},
    {"allow-origin", required_argument, nullptr, kAllowOrigin},
    {"allow-host", required_argument, nullptr, kAllowHost},
    {"allow-client", required_argument, nullptr, kAllowClient},
    {"allow-status", required_argument, nullptr, kAllowStatus},
    {"max-clients", required_argument, nullptr, kMaxClients},
    {nullptr, 0, nullptr, 0},
};

// A decimal number the way strtol reads it ("10k" is 10). Zero, negative
// values and values beyond 32 bits are refused: the log file code treats
// them as unsigned, and a negative count would mean billions of renames.
std::int32_t positiveNumber(const char* text, const char* optionName) {
  errno = 0;
  long value = std::strtol(text, nullptr, 10);
  if (errno == ERANGE || value < 1 || value > INT32_MAX) {
    throw BadUsageException(std::string("Invalid argument for option ") + optionName);
  }
  return static_cast<std::int32_t>(value);
}

// An address or a CIDR network. One that cannot be read is refused: it would
// leave clients refused unseen.
std::string networkArgument(const char* text, const char* optionName) {
  if (!isClientNetworkText(text)) {
    throw BadUsageException(std::string("Invalid argument for option ") + optionName);
  }
  return text;
}

}  // namespace

CommandLine parseCommandLine(int argc, char* argv[], Settings& settings) {
  optind = 0;  // full re-initialisation, so parsing can run more than once
  for (;;) {
    int index = 0;
    int code = getopt_long(argc, argv, "", kOptions, &index);
    if (code == -1) return CommandLine::Run;
    switch (code) {
      case kHelp:
        printUsage(std::cout, argv[0]);
        return CommandLine::ShowHelp;
      case kListen:
        settings.listen = optarg;
        break;
      case kLogFile:
        settings.logFile = optarg;
        break;
      case kLogFileSize:
        settings.logFileSize = positiveNumber(optarg, kOptions[index].name);
        break;
      case kLogFileCount:
        settings.logFileCount = positiveNumber(optarg, kOptions[index].name);
        break;
      case kDaemonize:
        settings.daemonize = true;
        break;
      case kPidFile:
        settings.pidFile = optarg;
        break;
      case kAllowOrigin:
        // Refused rather than kept: a mistyped origin ("http://ui/") would
        // never match, and nothing would tell why the page is blocked.
        if (!isOriginText(optarg)) {
          throw BadUsageException(std::string("Invalid argument for option ") +
                                  kOptions[index].name);
        }
        settings.allowOrigins.emplace_back(optarg);
        break;
      case kAllowHost:
        // A name with a port or a scheme would never match a Host header.
        if (!isHostNameText(optarg)) {
          throw BadUsageException(std::string("Invalid argument for option ") +
                                  kOptions[index].name);
        }
        settings.allowHosts.emplace_back(optarg);
        break;
      case kAllowClient:
        settings.allowClients.push_back(networkArgument(optarg, kOptions[index].name));
        break;
      case kAllowStatus:
        settings.allowStatus.push_back(networkArgument(optarg, kOptions[index].name));
        break;
      case kMaxClients:
        settings.maxClients = positiveNumber(optarg, kOptions[index].name);
        break;
      default:
        throw BadUsageException("Unknown option");
    }
  }
}

void printUsage(std::ostream& out, const char* programName) {
  out << "Usage: " << programName << " [options]" << std::endl;
  out << "Where options are:" << std::endl;
  for (const option* entry = kOptions; entry->name != nullptr; ++entry) {
    out << "  --" << entry->name;
    if (entry->has_arg == required_argument) out << " <val>";
    out << std::endl;
  }
}

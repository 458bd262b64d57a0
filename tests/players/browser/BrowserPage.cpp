/*
 * Runs the Node script open.js as a child process and returns the page reports among the lines it
 * prints.
 */
#include "BrowserPage.h"

#include <optional>
#include <sstream>
#include <stdexcept>

#include "ChildProcess.h"

std::vector<std::string> openInBrowser(const std::string& url, std::chrono::seconds duration,
                                       const std::string& resolverRules) {
  ChildProcess script({"node", HLSGATE_SOURCE_DIR "/tests/players/browser/open.js", "--url", url,
                       "--seconds", std::to_string(duration.count()), "--resolver-rules",
                       resolverRules});
  const std::optional<int> status = script.waitExit(duration + std::chrono::seconds(60));
  // An empty status, when the script outlived duration plus 60 seconds, also differs from 0, so a
  // timeout throws just like a failed exit.
  if (status != 0) {
    throw std::runtime_error("open.js " + (status ? "exited with " + std::to_string(*status)
                                                   : std::string("did not end")) +
                             ":\n" + script.output() + script.errors());
  }
  std::vector<std::string> reports;
  std::istringstream lines(script.output());
  for (std::string line; std::getline(lines, line);) {
    // rfind from position 0 tests the prefix only; 7 is the length of "report ".
    if (line.rfind("report ", 0) == 0) reports.push_back(line.substr(7));
  }
  return reports;
}

// An external program run by a test (nginx, ffmpeg, a player), with its
// standard output and standard error kept in files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "TempDir.h"

class ChildProcess {
 public:
  // Starts argv[0], looked up in PATH, with no standard input.
  explicit ChildProcess(const std::vector<std::string>& argv);
  // Kills the program if it still runs.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  std::string output() const { return files.read("stdout"); }
  std::string errors() const { return files.read("stderr"); }

  // The exit status (128 + signal when killed), or nothing while it runs.
  std::optional<int> exitStatus();
  // Waits up to timeout for the end; the exit status or nothing.
  std::optional<int> waitExit(std::chrono::milliseconds timeout);
  // Sends sig, waits up to grace, then kills. Returns the exit status.
  int stop(int sig, std::chrono::milliseconds grace);

 private:
  testsupport::TempDir files;
  pid_t pid = -1;
  std::optional<int> status;
};

// Runs argv to its end, at most timeout long. True when it exited with 0;
// otherwise *report gets its standard error.
bool runToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
              std::string* report);

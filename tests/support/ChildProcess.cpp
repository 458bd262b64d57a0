/*
 * Spawns a program with its output sent to files, then follows it by polling. Each wait goes
 * through exitStatus, which stores the result because a child can be reaped only once; stop falls
 * back to SIGKILL and a blocking wait when the grace time runs out.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <stdexcept>
#include <thread>

extern char** environ;

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, files.path("stdout").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, files.path("stderr").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which must stay alive until the spawn call returns.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // A throwing constructor means the destructor does not run, so no signal is sent for a pid that
  // never started.
  if (failed != 0) throw std::runtime_error("cannot start " + argv.at(0));
}

ChildProcess::~ChildProcess() {
  if (!exitStatus()) stop(SIGKILL, std::chrono::seconds(5));
}

std::optional<int> ChildProcess::exitStatus() {
  int raw = 0;
  // While the child runs, WNOHANG makes waitpid return 0 and status stays empty.
  if (!status && ::waitpid(pid, &raw, WNOHANG) == pid) {
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  }
  return status;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exitStatus() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitStatus();
}

int ChildProcess::stop(int sig, std::chrono::milliseconds grace) {
  if (!exitStatus()) ::kill(pid, sig);
  if (!waitExit(grace)) {
    ::kill(pid, SIGKILL);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    status = 128 + SIGKILL;
  }
  return *status;
}

bool runToEnd(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
              std::string* report) {
  ChildProcess child(argv);
  std::optional<int> status = child.waitExit(timeout);
  // On a timeout the program is still running here; the destructor of child kills it on return.
  if (status == 0) return true;
  *report = argv.at(0) + (status ? " exited with " + std::to_string(*status) : " timed out") +
            ":\n" + child.errors();
  return false;
}

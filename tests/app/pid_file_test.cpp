/*
 * Exercises PidFile in a fresh temporary directory for each test: what the file holds while
 * claimed, when a second claim is turned away, which paths are refused, and what removal does. A
 * lock that is already held makes create return false, while a path that cannot be used makes it
 * throw. TempDir is declared ahead of the PidFile objects, so their destructors run while it still
 * exists.
 */
#include "app/PidFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LogCapture.h"
#include "TempDir.h"
#include "base/Exceptions.h"

namespace {

using testsupport::TempDir;

std::string ownContent() { return std::to_string(::getpid()) + "\n"; }

TEST(PidFile, HoldsTheProcessIdUntilRemoved) {
  TempDir dir;
  PidFile pidFile;
  ASSERT_TRUE(pidFile.create(dir.path("run.pid")));
  EXPECT_EQ(dir.read("run.pid"), ownContent());
  pidFile.remove();
  EXPECT_FALSE(dir.exists("run.pid"));
  pidFile.remove();  // holds nothing now
}

TEST(PidFile, StaleFileIsTakenOverAndRewritten) {
  TempDir dir;
  // Sixteen bytes, longer than the line for a usual process id: a rewrite without truncation would
  // leave old digits behind and fail the comparison.
  dir.write("run.pid", "123456789012345\n");
  {
    PidFile pidFile;
    ASSERT_TRUE(pidFile.create(dir.path("run.pid")));
    EXPECT_EQ(dir.read("run.pid"), ownContent());
  }
  EXPECT_FALSE(dir.exists("run.pid"));  // the destructor removes it
}

TEST(PidFile, LockedFileIsLeftToItsHolder) {
  TempDir dir;
  PidFile holder;
  ASSERT_TRUE(holder.create(dir.path("run.pid")));
  dir.write("run.pid", "4242\n");  // the holder's content, whatever it is
  {
    PidFile second;
    // Both objects live in one process, so a lock owned by the process, like fcntl's classic
    // record locks, would not conflict here.
    EXPECT_FALSE(second.create(dir.path("run.pid")));
    EXPECT_EQ(second.fd, -1);
  }
  // Read after second's destructor has run: neither the failed claim nor its cleanup may touch the
  // holder's file.
  EXPECT_EQ(dir.read("run.pid"), "4242\n");

  holder.remove();  // the lock goes with the holder
  PidFile third;
  EXPECT_TRUE(third.create(dir.path("run.pid")));
}

TEST(PidFile, MissingDirectoryIsASystemError) {
  TempDir dir;
  PidFile pidFile;
  try {
    pidFile.create(dir.path("missing/run.pid"));
    ADD_FAILURE() << "created";
  } catch (const SystemException& e) {
    // The tail is the system's text for ENOENT, so the comparison depends on the C library's
    // wording.
    EXPECT_EQ(e.message, "Cannot create PID file: No such file or directory");
  }
  EXPECT_EQ(pidFile.fd, -1);
}

// A link planted in a shared folder, to a file or to nowhere, and anything
// that is not a regular file are refused; the file the link names is not
// truncated, and nothing is removed later.
TEST(PidFile, OnlyARegularFileIsTaken) {
  TempDir dir;
  dir.write("victim", "precious\n");
  ASSERT_EQ(::symlink(dir.path("victim").c_str(), dir.path("link.pid").c_str()), 0);
  ASSERT_EQ(::symlink(dir.path("nowhere").c_str(), dir.path("dangling.pid").c_str()), 0);
  // Nobody reads from this FIFO, so a blocking open for writing only would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo(dir.path("fifo.pid").c_str(), 0600), 0);
  const struct {
    const char* name;
    const char* message;
  } cases[] = {
      {"link.pid", "Cannot create PID file: Too many levels of symbolic links"},
      {"dangling.pid", "Cannot create PID file: Too many levels of symbolic links"},
      {"fifo.pid", "Cannot create PID file: not a regular file"},
  };
  for (const auto& c : cases) {
    PidFile pidFile;
    try {
      pidFile.create(dir.path(c.name));
      ADD_FAILURE() << c.name << " taken";
    } catch (const Exception& e) {
      EXPECT_EQ(e.message, c.message) << c.name;
    }
    EXPECT_EQ(pidFile.fd, -1) << c.name;
  }
  // By now each PidFile of the loop is destroyed, so these checks cover the destructor as well as
  // create.
  EXPECT_EQ(dir.read("victim"), "precious\n");
  EXPECT_FALSE(dir.exists("nowhere"));
  EXPECT_TRUE(dir.exists("fifo.pid"));
}

TEST(PidFile, FailedRemovalIsLogged) {
  TempDir dir;
  PidFile pidFile;
  ASSERT_TRUE(pidFile.create(dir.path("run.pid")));
  // Takes the file away behind the object's back, so that the unlink in remove() fails.
  std::remove(dir.path("run.pid").c_str());

  // Capturing starts after create, so the exact comparison sees only what remove() logs.
  LogCapture log;
  pidFile.remove();
  EXPECT_EQ(log.text(), "Warning: cannot unlink pidfile: " + dir.path("run.pid") + "\n");
}

}  // namespace

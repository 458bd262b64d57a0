/*
 * Checks how a PID file is created, locked, taken over and removed. Each test works on a path in
 * its own temporary directory. A successful create holds the file and its lock until remove or the
 * destructor lets go; a create that fails leaves fd at -1.
 */
#include "app/PidFile.h"

#include <gtest/gtest.h>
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
  // Longer than the process id written over it, so digits left behind by a missing truncation
  // would show up in the comparison.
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
    // Holder and second live in the same process, so the lock must conflict between two opens of
    // one process; a classic POSIX record lock, owned by the process, would let the second one
    // through.
    EXPECT_FALSE(second.create(dir.path("run.pid")));
    EXPECT_EQ(second.fd, -1);
  }
  // Neither the refused create nor the destruction of second may rewrite or delete the holder's
  // file.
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
    // The message joins the failed step to the system's text for ENOENT.
    EXPECT_EQ(e.message, "Cannot create PID file: No such file or directory");
  }
  EXPECT_EQ(pidFile.fd, -1);
}

TEST(PidFile, FailedRemovalIsLogged) {
  TempDir dir;
  PidFile pidFile;
  ASSERT_TRUE(pidFile.create(dir.path("run.pid")));
  // Deleting the file behind the object's back makes its own unlink fail; that must end in a
  // warning, not an exception.
  std::remove(dir.path("run.pid").c_str());

  LogCapture log;
  pidFile.remove();
  EXPECT_EQ(log.text(), "Warning: cannot unlink pidfile: " + dir.path("run.pid") + "\n");
}

}  // namespace

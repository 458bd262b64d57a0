#include <malloc.h>

#include <ios>

#include "app/CurlGlobal.h"
#include "app/Program.h"

// libcurl is set up before main() and cleaned up after it returns.
static CurlGlobal curlGlobal;

int main(int argc, char* argv[]) {
  // Unsynchronised standard streams are buffered, so a log line reaches
  // standard error in one write at its std::endl instead of one per <<.
  std::ios_base::sync_with_stdio(false);
  // A fixed threshold keeps large buffers (a day of timeshift playlist is
  // megabytes) in their own mappings, returned when freed. glibc's default
  // raises the threshold to the largest buffer freed, so after one reply the
  // next ones would stay resident in the heap. It sits above libcurl's
  // 256 KiB receive buffer, which every transfer allocates and frees: at
  // 128 KiB each request paid a mapping of its own.
  mallopt(M_MMAP_THRESHOLD, 512 * 1024);
  // Fixing the threshold also fixes the heap's trim threshold at 128 KiB.
  // libcurl frees its receive buffer at every pause of a relay and takes it
  // again at the resume, so on the heap's top the heap shrank and grew by
  // 256 KiB every relay turn, and each turn faulted those pages in afresh.
  // Up to 1 MiB of free memory at the top now stays for the next turn.
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
  return runProgram(argc, argv);
}

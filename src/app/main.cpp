#include <ios>

#include "app/CurlGlobal.h"
#include "app/Program.h"

// libcurl is set up before main() and cleaned up after it returns.
static CurlGlobal curlGlobal;

int main(int argc, char* argv[]) {
  // Unsynchronised standard streams are buffered, so a log line reaches
  // standard error in one write at its std::endl instead of one per <<.
  std::ios_base::sync_with_stdio(false);
  return runProgram(argc, argv);
}

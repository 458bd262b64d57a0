#include "app/CurlGlobal.h"
#include "app/Program.h"

// libcurl is set up before main() and cleaned up after it returns.
static CurlGlobal curlGlobal;

int main(int argc, char* argv[]) { return runProgram(argc, argv); }

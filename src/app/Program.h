// The main program: start-up, the loop, the ordered shutdown and the exit status.
#pragma once

// Exit status: 0 after a stop by signal or a command-line error, 1 after
// --help, 255 after a fatal error.
int runProgram(int argc, char* argv[]);

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "cmd/engine/root.h"
#include "util/env.h"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args(argv + 1, argv + argc);
  kelbar::cmd::IO io{std::cout, std::cerr, std::cin, STDIN_FILENO, isatty(STDIN_FILENO) != 0};
  io.errTerminal = isatty(STDERR_FILENO) != 0;
  io.outTerminal = isatty(STDOUT_FILENO) != 0;
  int code = kelbar::cmd::Execute(args, io, kelbar::SystemEnv());
  std::cout.flush();
  std::cerr.flush();
#if defined(__SANITIZE_ADDRESS__)
  return code;  // the leak check runs at exit
#else
  // Everything of the run is written and closed by now. What exit would add
  // is the libraries' own clean-up (freeing what the process gives back
  // whole in a moment), a noticeable part of a short run.
  std::fflush(nullptr);
  std::_Exit(code);
#endif
}

/*
 * Asks the terminal driver for its window size; failure yields 0.
 */
#include "util/terminal.h"

#include <sys/ioctl.h>

namespace kelbar {

int TerminalColumns(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

}  // namespace kelbar

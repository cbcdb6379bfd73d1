// The width of the terminal behind a descriptor, asked at the moment of use
// so that a resized window is followed.
#pragma once

namespace kelbar {

// Columns of the terminal on fd; 0 when fd is not a terminal or says none.
int TerminalColumns(int fd);

}  // namespace kelbar

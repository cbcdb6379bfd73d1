/*
 * Defines a registration function that leaves the command tree unchanged.
 */
#include "cmd/root.h"

namespace kelbar::cmd {

void RegisterPatientCmd(cli::Command& root, Context& ctx) {
  (void)root;
  (void)ctx;
}

}  // namespace kelbar::cmd

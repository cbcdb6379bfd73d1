/*
 * Passes a built default file name through unchanged, or ends the run when the name check refuses
 * it.
 */
#include "cmd/engine/default_name.h"

#include "cmd/engine/output.h"
#include "transfer/names.h"

namespace kelbar::cmd {

const std::string& CheckedDefaultName(Context& ctx, const std::string& built) {
  if (!transfer::DefaultFileName(built)) {
    ErrorLine(ctx, "默认文件名不是当前目录下的文件: " + built + "，请用 -o 指定输出路径");
  }
  return built;
}

}  // namespace kelbar::cmd

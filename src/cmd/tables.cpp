/*
 * Gathers the command groups' tables into one list, built on the first call and then shared.
 */
#include "cmd/tables.h"

namespace kelbar::cmd::thin {

const std::vector<const Table*>& AllTables() {
  static const std::vector<const Table*> tables = {&ExamineTable(), &GtdbTable(),
      &ModuleTable(), &TaskTable(), &DownloadTable(), &EformTable(), &BigQueryTable(), &QueueTable()};
  return tables;
}

}  // namespace kelbar::cmd::thin

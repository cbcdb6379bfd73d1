// The tables of command groups declared as rows. Adding a group is adding
// its table here and to AllTables.
#pragma once

#include "cmd/thin.h"

namespace kelbar::cmd::thin {

const Table& ExamineTable();
const Table& GtdbTable();
const Table& ModuleTable();
const Table& TaskTable();
const Table& DownloadTable();
const Table& EformTable();
const Table& BigQueryTable();
const Table& QueueTable();

}  // namespace kelbar::cmd::thin

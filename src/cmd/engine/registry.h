// The one list of command groups. It drives registration, help, completion,
// the manual pages and the row walk. Adding a group is adding its table here
// and to AllTables.
#pragma once

#include <vector>

#include "cmd/engine/row.h"

namespace kelbar::cmd::row {

const Table& UserTable();
const Table& PatientTable();
const Table& ConfigTable();
const Table& ExamineTable();
const Table& EventTable();
const Table& ScaleTable();
const Table& FollowTable();
const Table& ModuleTable();
const Table& TaskTable();
const Table& DownloadTable();
const Table& EformTable();
const Table& BigQueryTable();
const Table& QueueTable();
const Table& MediaTable();
const Table& CdaTable();
const Table& SopTable();
const Table& GtdbTable();
const Table& AnnotateTable();
const Table& ImagingTable();
const Table& ExperimentTable();
const Table& InferTable();
const Table& ImportTable();

// Every table, in registration order.
const std::vector<const Table*>& AllTables();

}  // namespace kelbar::cmd::row

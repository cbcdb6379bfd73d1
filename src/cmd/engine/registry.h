// The tables of command groups declared as rows. Adding a group is adding
// its table here and to AllTables.
#pragma once

#include "cmd/engine/row.h"

namespace kelbar::cmd::row {

const Table& ExamineTable();
const Table& GtdbTable();
const Table& ModuleTable();
const Table& TaskTable();
const Table& DownloadTable();
const Table& EformTable();
const Table& BigQueryTable();
const Table& QueueTable();
const Table& EventTable();
const Table& ScaleTable();
const Table& FollowTable();
const Table& MediaTable();
const Table& CdaTable();
const Table& SopTable();
const Table& AnnotateTable();
const Table& ImagingTable();
const Table& ExperimentTable();
const Table& InferTable();

}  // namespace kelbar::cmd::row

// The tables of command groups declared as rows. Adding a group is adding
// its table here and to AllTables.
#pragma once

#include "cmd/thin.h"

namespace kelbar::cmd::thin {

const Table& ExamineTable();
const Table& GtdbTable();
const Table& AnnotateTable();
const Table& ImagingTable();
const Table& ExperimentTable();
const Table& InferTable();

}  // namespace kelbar::cmd::thin

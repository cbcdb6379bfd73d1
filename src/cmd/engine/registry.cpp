/*
 * Gathers the group tables into one list, built on the first call and handed out by reference
 * afterwards. NewRootCommand walks it from front to back and compares its pointers with
 * &ConfigTable(), so ConfigTable must return the same object each time.
 */
#include "cmd/engine/registry.h"

namespace kelbar::cmd::row {

// One entry per line, in the order the groups are registered.
const std::vector<const Table*>& AllTables() {
  // The empty comments keep a formatter from joining the entries.
  static const std::vector<const Table*> tables = {
      &UserTable(),        //
      &PatientTable(),     //
      &ConfigTable(),      //
      &ExamineTable(),     //
      &EventTable(),       //
      &ScaleTable(),       //
      &FollowTable(),      //
      &ModuleTable(),      //
      &TaskTable(),        //
      &DownloadTable(),    //
      &EformTable(),       //
      &BigQueryTable(),    //
      &QueueTable(),       //
      &MediaTable(),       //
      &CdaTable(),         //
      &SopTable(),         //
      &GtdbTable(),        //
      &AnnotateTable(),    //
      &ImagingTable(),     //
      &ExperimentTable(),  //
      &InferTable(),       //
      &ImportTable(),      //
  };
  return tables;
}

}  // namespace kelbar::cmd::row

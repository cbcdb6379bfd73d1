#include "cmd/tables.h"

namespace kelbar::cmd::thin {

const std::vector<const Table*>& AllTables() {
  static const std::vector<const Table*> tables = {&ExamineTable(), &GtdbTable(),   &EventTable(),
                                                   &ScaleTable(),   &FollowTable(), &MediaTable(),
                                                   &CdaTable(),     &SopTable()};
  return tables;
}

}  // namespace kelbar::cmd::thin

/*
 * Builds the starting clinical records from the catalogue and holds the fixed scale definitions.
 * SeedRecords walks the patients and their modules, and SeedPatient draws adverse events and
 * follow-ups for each pair from a generator seeded by that pair. Record ids come from one counter
 * in the state, so they depend on the order of the walk while the drawn values do not. Seeding
 * takes no lock, since the state is not shared until it is returned; later calls to NextId need
 * the mutex held.
 */
#include "state/records_state.h"

#include "state/generate.h"
#include "strfmt.h"

namespace kelbar::sandbox {

std::string RecordsState::NextId(const std::string& prefix) {
  // One serial runs across all prefixes, so AE000001 may be followed by FU000002. Six digits is a
  // minimum width; larger numbers simply grow longer.
  return Fmt("{}{:06}", prefix, next++);
}

std::string RecordTime(int dayOffset, int minutes) {
  // Minutes count from 08:00 and the hour wraps after ten hours without moving the day: 30 gives
  // 08:30, 125 gives 10:05, and 600 is 08:00 again on the same day.
  return Fmt("{} {:02}:{:02}:00", gen::Day(dayOffset), 8 + minutes / 60 % 10, minutes % 60);
}

namespace records {

// The extern declaration in the header gives this const external linkage. Seeding picks by index,
// so reordering or resizing the list changes the generated events, and it must not be empty.
const std::vector<std::string> kEventNames = {"中性粒细胞减少", "贫血", "恶心", "乏力",
                                              "皮疹",           "腹泻", "发热", "肝功能异常"};

std::uint64_t Hash(const std::string& text, std::uint64_t seed) {
  // The seed is mixed in before the first byte, so the same text hashes differently under
  // different seeds; empty text returns this start value.
  std::uint64_t h = 0xCBF29CE484222325ULL ^ seed;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001B3ULL;
  return h;
}

std::string Key(const std::string& a, const std::string& b) { return a + "/" + b; }

Json ScaleCategories() {
  return Json::array(
      {{{"id", 1}, {"categoryName", "心理评估"}, {"createTime", "2022-01-05 09:00:00"}},
       {{"id", 2}, {"categoryName", "营养评估"}, {"createTime", "2022-01-05 09:00:00"}},
       {{"id", 3}, {"categoryName", "功能评估"}, {"createTime", "2022-01-06 09:00:00"}}});
}

namespace {

Json Question(const std::string& id, const std::string& title, int maxScore) {
  Json options = Json::array();
  // The upper bound is included, so a maxScore of 3 gives four options, 0 to 3.
  for (int i = 0; i <= maxScore; ++i) options.push_back({{"value", i}, {"label", Fmt("{}分", i)}});
  return {{"questionId", id}, {"title", title}, {"type", "radio"}, {"options", options}};
}

// The scale definitions with their questions.

}  // namespace

const std::vector<Json>& Scales() {
  // Built on the first call and kept until exit, so references and the pointers from FindScale
  // stay valid. Each categoryId must match an id in ScaleCategories, and question ids are unique
  // only within their scale.
  static const std::vector<Json> scales = {
      {{"uuid", "SC-PHQ9"},
       {"scaleCode", "PHQ-9"},
       {"scaleName", "患者健康问卷抑郁量表"},
       {"scaleType", "PHQ"},
       {"version", "1.0"},
       {"categoryId", 1},
       {"questions", Json::array({Question("q1", "做事时提不起劲或没有兴趣", 3),
                                  Question("q2", "感到心情低落、沮丧或绝望", 3),
                                  Question("q3", "入睡困难、睡不安稳或睡眠过多", 3)})}},
      {{"uuid", "SC-GAD7"},
       {"scaleCode", "GAD-7"},
       {"scaleName", "广泛性焦虑量表"},
       {"scaleType", "GAD"},
       {"version", "1.0"},
       {"categoryId", 1},
       {"questions", Json::array({Question("q1", "感觉紧张、焦虑或急切", 3),
                                  Question("q2", "不能够停止或控制担忧", 3)})}},
      {{"uuid", "SC-NRS2002"},
       {"scaleCode", "NRS2002"},
       {"scaleName", "营养风险筛查"},
       {"scaleType", "NRS"},
       {"version", "2002"},
       {"categoryId", 2},
       {"questions", Json::array({Question("q1", "营养状态受损评分", 3),
                                  Question("q2", "疾病严重程度评分", 3)})}},
      {{"uuid", "SC-ADL"},
       {"scaleCode", "ADL"},
       {"scaleName", "日常生活能力评定 (Barthel 指数)"},
       {"scaleType", "ADL"},
       {"version", "1.0"},
       {"categoryId", 3},
       {"questions", Json::array({Question("q1", "进食", 2), Question("q2", "洗澡", 1),
                                  Question("q3", "穿衣", 2)})}},
  };
  return scales;
}

const Json* FindScale(const std::string& id) {
  for (const auto& s : Scales()) {
    // Matches the uuid, not the scaleCode: "SC-PHQ9" is found, "PHQ-9" gives null. Indexing a
    // const Json requires the key to exist, so each scale needs a uuid.
    if (s["uuid"] == id) return &s;
  }
  return nullptr;
}

Json FollowRecord(const std::string& id, const std::string& title, const std::string& date,
                  const std::string& type, const std::string& status) {
  return {{"followId", id},     {"title", title},         {"followDate", date},
          {"followType", type}, {"followStatus", status}, {"formData", Json::object()}};
}

namespace {

const std::vector<std::string> kOutcomes = {"恢复", "好转", "未恢复", "恢复伴后遗症"};

void SeedPatient(RecordsState& st, std::uint64_t seed, const Patient& p, const std::string& m) {
  // A generator of its own for each patient and module means that adding a patient leaves the
  // others' draws unchanged. Within the pair, the order of draws matters: a new draw alters the
  // values that follow it.
  Rng rng(Hash(p.index + "/" + m, seed));
  int n = rng.Below(3);
  for (int i = 0; i < n; ++i) {
    int day = rng.Between(500, 1000);
    // Braced lists are evaluated left to right, which fixes the order of the draws inside this
    // record.
    st.events[m].push_back({{"uuid", st.NextId("AE")},
                            {"moduleId", m},
                            {"patientIndex", p.index},
                            {"eventName", rng.Pick(kEventNames)},
                            {"ctcaeGrade", rng.Between(1, 4)},
                            {"eventDate", gen::Day(day)},
                            {"eventOutcome", rng.Pick(kOutcomes)},
                            {"serious", false}});
  }
  int visits = rng.Between(1, 2);
  for (int i = 0; i < visits; ++i) {
    st.follows[Key(m, p.index)].push_back(
        FollowRecord(st.NextId("FU"), i == 0 ? "术后1月随访" : "术后3月随访",
                     gen::Day(600 + 60 * i + rng.Below(20)), i == 0 ? "门诊" : "电话",
                     i == 0 ? "已随访" : "待随访"));
  }
}

}  // namespace
}  // namespace records

std::shared_ptr<RecordsState> SeedRecords(const Catalog& catalog) {
  auto st = std::make_shared<RecordsState>();
  for (const auto& p : catalog.patients) {
    // The modules are a std::set and come in sorted order, which keeps the serial ids the same on
    // each start.
    for (const auto& m : p.modules) records::SeedPatient(*st, catalog.seed, p, m);
  }
  // Gives the first patient one saved PHQ-9 answer set; the guard is needed because front() on an
  // empty vector is undefined. The keys q1 to q3 and their values must fit that scale's questions,
  // which allow 0 to 3.
  if (!catalog.patients.empty()) {
    const Patient& first = catalog.patients.front();
    st->answers[first.index + "/SC-PHQ9"] = {{"patientIndex", first.index},
                                             {"scaleId", "SC-PHQ9"},
                                             {"answers", {{"q1", 1}, {"q2", 0}, {"q3", 2}}},
                                             {"saveTime", RecordTime(700, 30)}};
  }
  return st;
}

}  // namespace kelbar::sandbox

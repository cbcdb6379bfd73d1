// Synthetic imaging: PACS studies with series and instances, pathology slides.
#include "state/generate.h"
#include "strfmt.h"

namespace kelbar::sandbox::gen {
namespace {

struct StudyPlan {
  std::string modality, description, bodyPart;
  std::vector<std::string> series;
};

// AddImaging takes plans from the front, so the first is the study each patient has and the second
// an optional extra.
std::vector<StudyPlan> PlansFor(const Module& m) {
  if (m.id == "lung-ca") {
    return {{"CT", "胸部CT平扫+增强", "CHEST", {"平扫 5mm", "增强 动脉期", "肺窗 1mm"}},
            {"DR", "胸部正侧位片", "CHEST", {"正位", "侧位"}}};
  }
  if (m.id == "breast-ca") {
    return {{"MR", "乳腺MR平扫+动态增强", "BREAST", {"T1WI", "T2WI 压脂", "DCE"}},
            {"MG", "乳腺钼靶", "BREAST", {"CC位", "MLO位"}}};
  }
  if (m.id == "stroke") {
    return {{"MR", "头颅MR平扫+DWI", "HEAD", {"T1WI", "T2WI", "DWI"}},
            {"CT", "头颅CT平扫", "HEAD", {"轴位 5mm"}}};
  }
  return {{"US", "腹部彩超", "ABDOMEN", {"肝胆", "双肾"}}, {"DR", "胸部正位片", "CHEST", {"正位"}}};
}

struct SlidePlan {
  std::string body, examineName, diagnosis;
};

// The body part is cut from the diagnosis by bytes: up to and including 叶 for lung, and the first
// 6 bytes, two characters such as 左乳, for breast. Other modules return no slides.
std::vector<SlidePlan> SlidesFor(const Module& m, const Patient& p) {
  if (m.id == "lung-ca") {
    return {
        {p.diagnosis.substr(0, p.diagnosis.find("叶") + 3), "手术切除标本病理检查", p.diagnosis},
        {"支气管镜活检组织", "穿刺活检病理检查", "见异型细胞，倾向癌"}};
  }
  if (m.id == "breast-ca") {
    return {{p.diagnosis.substr(0, 6), "空芯针穿刺活检", p.diagnosis},
            {"前哨淋巴结", "术中冰冻病理检查", "淋巴结未见转移癌(0/3)"}};
  }
  return {};
}

}  // namespace

void AddImaging(Rng& rng, std::uint64_t seed, const Module& m, int patientNo, Patient& p) {
  auto plans = PlansFor(m);
  int studies = rng.Between(1, static_cast<int>(plans.size()));
  for (int s = 0; s < studies; ++s) {
    const StudyPlan& plan = plans[static_cast<size_t>(s)];
    // The second study of patient 7 has the key 7/2. UIDs come from the seed and this key, so they
    // do not depend on earlier draws.
    std::string key = Fmt("{}/{}", patientNo, s + 1);
    Study st{MakeUid(seed, "study/" + key),
             Day(rng.Between(400, 1150)),
             plan.modality,
             plan.description,
             plan.bodyPart,
             Fmt("A{:07}", patientNo * 10 + s + 1),
             {}};
    int n = 1;
    for (const std::string& desc : plan.series) {
      Series se{
          MakeUid(seed, Fmt("series/{}/{}", key, n)), plan.modality, desc, plan.bodyPart, n, {}};
      // At least two instances, so the annotation that AddCase puts on the first one has its
      // target.
      int instances = rng.Between(2, 4);
      for (int i = 1; i <= instances; ++i) {
        se.sopUids.push_back(MakeUid(seed, Fmt("sop/{}/{}/{}", key, n, i)));
      }
      st.series.push_back(std::move(se));
      ++n;
    }
    p.studies.push_back(std::move(st));
  }
  auto slides = SlidesFor(m, p);
  // Without slide plans no draw is made.
  int count = slides.empty() ? 0 : rng.Between(1, static_cast<int>(slides.size()));
  for (int i = 0; i < count; ++i) {
    const SlidePlan& sp = slides[static_cast<size_t>(i)];
    std::string id = Fmt("PA{:04}{:02}", patientNo, i + 1);
    std::string day = Day(rng.Between(400, 1150));
    // The first slide is always HE and the second IHC; AddDocuments words its pathology report by
    // this stain. The file name uses seven times the patient number, so patient 7 gets 00049.
    p.slides.push_back({id, sp.body, sp.examineName, day, sp.diagnosis, i == 0 ? "HE" : "IHC",
                        Fmt("S{}-{:05}-{}.svs", day.substr(0, 4), patientNo * 7, i + 1)});
  }
}

}  // namespace kelbar::sandbox::gen

// Synthetic clinical records: dictionaries, forms, examinations, documents.
#include <algorithm>
#include <cmath>

#include "state/generate.h"
#include "strfmt.h"

namespace kelbar::sandbox::gen {

// Each lab item gives its range twice: as text for display and as low and high limits for Draw, so
// change both together. Equal limits, as for PRO, mark an item with a qualitative result. The EXAM
// types have no items; their result is free text. The first entry is also what TypeOf falls back
// to.
std::vector<ExamTypeDef> ExamTypes() {
  return {
      {"XCG",
       "血常规",
       "检验",
       "LAB",
       {{"WBC", "白细胞计数", "10^9/L", "3.5-9.5", 3.5, 9.5, 2},
        {"RBC", "红细胞计数", "10^12/L", "3.8-5.8", 3.8, 5.8, 2},
        {"HGB", "血红蛋白", "g/L", "115-175", 115, 175, 0},
        {"PLT", "血小板计数", "10^9/L", "125-350", 125, 350, 0},
        {"NEUT%", "中性粒细胞百分比", "%", "40-75", 40, 75, 1}}},
      {"SHQX",
       "生化全项",
       "检验",
       "LAB",
       {{"ALT", "谷丙转氨酶", "U/L", "9-50", 9, 50, 0},
        {"AST", "谷草转氨酶", "U/L", "15-40", 15, 40, 0},
        {"CREA", "肌酐", "μmol/L", "57-111", 57, 111, 0},
        {"UREA", "尿素", "mmol/L", "3.1-8.0", 3.1, 8.0, 2},
        {"GLU", "葡萄糖", "mmol/L", "3.9-6.1", 3.9, 6.1, 2},
        {"TC", "总胆固醇", "mmol/L", "2.8-5.2", 2.8, 5.2, 2}}},
      {"TNB",
       "糖化血红蛋白",
       "检验",
       "LAB",
       {{"HBA1C", "糖化血红蛋白", "%", "4.0-6.0", 4.0, 6.0, 1}}},
      {"ZLBZW",
       "肿瘤标志物",
       "检验",
       "LAB",
       {{"CEA", "癌胚抗原", "ng/mL", "0-5.0", 0, 5.0, 2},
        {"CA153", "糖类抗原15-3", "U/mL", "0-25", 0, 25, 1},
        {"CYFRA", "细胞角蛋白19片段", "ng/mL", "0-3.3", 0, 3.3, 2}}},
      {"NCG",
       "尿常规",
       "检验",
       "LAB",
       {{"PRO", "尿蛋白", "", "阴性", 0, 0, 0},
        {"SG", "尿比重", "", "1.003-1.030", 1.003, 1.030, 3},
        {"PH", "尿酸碱度", "", "4.5-8.0", 4.5, 8.0, 1}}},
      {"CT", "CT检查", "检查", "EXAM", {}},
      {"MR", "磁共振检查", "检查", "EXAM", {}},
      {"US", "超声检查", "检查", "EXAM", {}},
  };
}

// AddDocuments finds its category and type here by code, and a pair that is not listed yields no
// document and no error. Some entries, such as 0601, get no documents from it.
std::vector<CdaCategory> CdaCategories() {
  return {{"CDA01", "门诊病历", {{"0101", "门诊病历记录"}, {"0102", "门诊处方"}}},
          {"CDA02", "住院病历", {{"0201", "入院记录"}, {"0202", "出院小结"}, {"0203", "病程记录"}}},
          {"CDA03", "检查报告", {{"0301", "影像检查报告"}, {"0302", "超声检查报告"}}},
          {"CDA04", "检验报告", {{"0401", "检验报告单"}}},
          {"CDA05", "病理报告", {{"0501", "病理诊断报告"}}},
          {"CDA06", "手术记录", {{"0601", "手术记录"}}},
          {"CDA07", "知情同意书", {{"0701", "手术知情同意书"}}}};
}

namespace {

ItemValue Draw(Rng& rng, const LabItemDef& d) {
  ItemValue v{d.code, d.title, "", d.unit, d.referenceRange, ""};
  if (d.high <= d.low) {  // qualitative item
    // One draw in six is positive, and that result is flagged as high.
    v.value = rng.Below(6) == 0 ? "+" : "阴性";
    if (v.value != "阴性") v.flag = "↑";
    return v;
  }
  double span = d.high - d.low;
  // Spreads values evenly from 15% of the span below the range to 20% above it. White cells with
  // 3.5-9.5 have a span of 6 and run from 2.6 to 10.7, so roughly three in four values are normal.
  double x = d.low - 0.15 * span + rng.Uniform() * 1.35 * span;
  // Ranges that start at 0 could go negative: CEA would reach -0.75. Such a draw becomes the lower
  // limit, so these items never carry the low flag.
  if (x < 0) x = d.low;
  v.value = Fixed(x, d.decimals);
  // The flags compare x itself with the limits, not the formatted text.
  if (x > d.high) v.flag = "↑";
  if (x < d.low) v.flag = "↓";
  return v;
}

// An unknown code yields the first type, so the list must not be empty. The reference points into
// the catalogue, which must not change its exam types while a caller holds it.
const ExamTypeDef& TypeOf(const Catalog& cat, const std::string& code) {
  for (const auto& t : cat.examTypes) {
    if (t.code == code) return t;
  }
  return cat.examTypes.front();
}

// The type is an exam code that must exist in ExamTypes, as AddExaminations passes it to TypeOf.
struct ImagingText {
  std::string type, findings, conclusion;
};

ImagingText ImagingFor(const Module& m, const Patient& p) {
  if (m.id == "lung-ca") {
    // find returns a byte offset and 叶 takes three bytes, hence the + 3: in 右肺上叶腺癌 it sits at 9,
    // and the first 12 bytes are 右肺上叶. The text must contain the character, or the offset wraps
    // round.
    std::string lobe = p.diagnosis.substr(0, p.diagnosis.find("叶") + 3);  // e.g. 右肺上叶
    return {"CT", lobe + "见不规则软组织密度结节，边缘分叶，可见毛刺征，纵隔未见明显肿大淋巴结。",
            lobe + "占位，考虑肺癌可能，建议进一步检查。"};
  }
  if (m.id == "breast-ca")
    return {"US", "左乳外上象限见低回声团块，边界不清，形态不规则，内见点状血流信号。",
            "左乳实性占位，BI-RADS 4C类。"};
  if (m.id == "stroke")
    return {"MR", "左侧放射冠及基底节区见片状长T1长T2信号，DWI呈高信号。",
            "左侧基底节区急性脑梗死。"};
  // Reached by t2dm and by any module id not named above.
  return {"US", "肝脏形态大小正常，实质回声增粗，胆囊壁毛糙，双肾未见明显异常。",
          "脂肪肝（轻度），胆囊壁毛糙。"};
}

}  // namespace

void AddExaminations(Rng& rng, const Catalog& cat, const Module& m, int patientNo, Patient& p) {
  // The routine blood count must stay first, because the loop below takes lab[0] for the first two
  // visits.
  std::vector<std::string> lab = {"XCG", "SHQX", "NCG"};
  // Also covers patients of other modules who are followed for diabetes, so their modules must be
  // complete before this call.
  if (m.id == "t2dm" || p.modules.contains("t2dm")) lab.push_back("TNB");
  if (m.id == "lung-ca" || m.id == "breast-ca") lab.push_back("ZLBZW");
  int count = rng.Between(3, 6);
  std::vector<int> days;
  // One day more than there are lab visits: the spare one is for the imaging exam. After sorting,
  // exam numbers rise with the date and the imaging exam gets the latest day.
  for (int i = 0; i < count + 1; ++i) days.push_back(rng.Between(400, 1150));
  std::sort(days.begin(), days.end());
  for (int i = 0; i < count; ++i) {
    // The first visits repeat the routine panels so that comparisons have history.
    const ExamTypeDef& t = TypeOf(cat, i < 2 ? lab[0] : rng.Pick(lab));
    Examination e{Fmt("EX{:04}{:02}", patientNo, i + 1),
                  t.code,
                  t.name,
                  t.mainType,
                  t.categoryCode,
                  Day(days[i]),
                  "检验科",
                  {},
                  "",
                  ""};
    for (const auto& d : t.items) e.items.push_back(Draw(rng, d));
    p.exams.push_back(std::move(e));
  }
  ImagingText img = ImagingFor(m, p);
  const ExamTypeDef& t = TypeOf(cat, img.type);
  p.exams.push_back({Fmt("EX{:04}{:02}", patientNo, count + 1),
                     t.code,
                     t.name,
                     t.mainType,
                     t.categoryCode,
                     Day(days[count]),
                     "影像科",
                     {},
                     img.findings,
                     img.conclusion});
  // Dates compare correctly as text because they are written YYYY-MM-DD. The stable sort leaves
  // exams of the same day in the order of their numbers.
  std::stable_sort(p.exams.begin(), p.exams.end(),
                   [](const Examination& a, const Examination& b) { return a.date < b.date; });
}

// Reads the name, sex, phone, diagnosis and admission date, so MakePatient must have filled them.
// The three forms carry rising times on the admission day.
void AddForms(Rng& rng, const Module& m, Patient& p) {
  static const std::vector<std::string> kJobs = {"教师", "工人", "农民",
                                                 "职员", "退休", "个体经营"};
  // Married appears twice to give it two of the four places in the draw.
  static const std::vector<std::string> kMarriage = {"已婚", "已婚", "未婚", "丧偶"};
  // Braced lists are evaluated from left to right, so the draws follow the order of the rows;
  // moving a row changes the values generated after it.
  p.eforms.push_back({"basic_info",
                      "基本信息",
                      p.admissionDate + " 10:12:00",
                      {{"姓名", p.name},
                       {"性别", p.sex},
                       {"出生日期", p.birthDate},
                       {"民族", rng.Below(8) == 0 ? "回族" : "汉族"},
                       {"婚姻状况", rng.Pick(kMarriage)},
                       {"职业", rng.Pick(kJobs)},
                       {"联系电话", p.phone},
                       {"吸烟史", rng.Below(3) == 0 ? "有，20年，已戒烟" : "无"},
                       {"饮酒史", rng.Below(4) == 0 ? "偶尔饮酒" : "无"}}});
  std::vector<EFormField> diag = {{"主要诊断", p.diagnosis},
                                  {"诊断日期", p.admissionDate},
                                  {"确诊方式", rng.Below(3) == 0 ? "临床诊断" : "病理确诊"}};
  // Only some modules draw an extra field here, each with its own measure: stage for cancers,
  // years of illness for diabetes, a score for stroke.
  if (m.id == "lung-ca" || m.id == "breast-ca") {
    static const std::vector<std::string> kStages = {"IA期",  "IB期",   "IIA期",
                                                     "IIB期", "IIIA期", "IV期"};
    diag.push_back({"临床分期", rng.Pick(kStages)});
  }
  if (m.id == "t2dm") diag.push_back({"病程", Fmt("{}年", rng.Between(1, 20))});
  if (m.id == "stroke") diag.push_back({"NIHSS评分", Fmt("{}", rng.Between(1, 18))});
  p.eforms.push_back({"diagnosis", "诊断信息", p.admissionDate + " 11:40:00", diag});
  // Read with at(), so a new module needs a plan list here as well as its diagnoses, or generation
  // throws.
  static const std::map<std::string, std::vector<std::string>> kPlans = {
      {"lung-ca", {"胸腔镜下肺叶切除术", "培美曲塞+顺铂化疗", "奥希替尼靶向治疗"}},
      {"breast-ca", {"乳腺癌改良根治术", "EC-T方案化疗", "曲妥珠单抗靶向治疗"}},
      {"t2dm", {"二甲双胍", "二甲双胍+达格列净", "胰岛素强化治疗"}},
      {"stroke", {"阿替普酶静脉溶栓", "阿司匹林+氯吡格雷双抗", "他汀类调脂"}}};
  static const std::vector<std::string> kEffect = {"CR", "PR", "SD", "PD", "好转", "稳定"};
  p.eforms.push_back({"treatment",
                      "治疗方案",
                      p.admissionDate + " 15:05:00",
                      {{"治疗方案", rng.Pick(kPlans.at(m.id))},
                       {"开始日期", p.admissionDate},
                       {"疗效评价", rng.Pick(kEffect)}}});
}

void AddDocuments(Rng& rng, const Catalog& cat, const Module& m, int patientNo, Patient& p) {
  // Adds one document if the category and type exist. The loops go on after a match, so a pair
  // must be listed only once: title and content have been moved away by then.
  auto add = [&](const std::string& cat_code, const std::string& type_code, std::string title,
                 std::string date, std::string content) {
    for (const auto& c : cat.cdaCategories) {
      if (c.code != cat_code) continue;
      for (const auto& [code, name] : c.types) {
        if (code != type_code) continue;
        // Numbered by the documents already present: the first one of patient 7 is DOC000701.
        std::string id = Fmt("DOC{:04}{:02}", patientNo, p.documents.size() + 1);
        // Has to be built before the next statement moves title and content out.
        std::string ocr = "【OCR识别】" + title + "\n" + content;
        p.documents.push_back({id, c.code, c.name, code, name, std::move(title), std::move(date),
                               m.department + "医师", std::move(content), std::move(ocr)});
      }
    }
  };
  add("CDA02", "0201", "入院记录", p.admissionDate,
      Fmt("患者{}，{}，因“{}”收入{}。既往体健，否认药物过敏史。入院诊断：{}。", p.name, p.sex,
          m.disease + "相关症状" + std::to_string(rng.Between(1, 12)) + "月", m.department,
          p.diagnosis));
  // Imaging exams always get a report. Lab exams get one about half the time, and only they use up
  // a draw.
  for (const auto& e : p.exams) {
    if (e.categoryCode == "EXAM") {
      add("CDA03", e.typeCode == "US" ? "0302" : "0301", e.typeName + "报告", e.date,
          "检查所见：" + e.findings + "\n诊断意见：" + e.conclusion);
    } else if (rng.Below(2) == 0) {
      add("CDA04", "0401", e.typeName + "检验报告单", e.date,
          Fmt("{}共{}项，详见检验结果。", e.typeName, e.items.size()));
    }
  }
  for (const auto& s : p.slides) {
    add("CDA05", "0501", "病理诊断报告", s.date,
        Fmt("标本部位：{}。镜下所见：{}。病理诊断：{}。", s.body,
            s.stain == "HE" ? "肿瘤细胞呈腺管样排列，核异型明显" : "免疫组化结果见附表",
            s.diagnosis));
  }
  // The offset starts where exam, study and slide days end, at 1150, so the summary closes the
  // record. On an equal date it still comes last, as it was added last and the sort is stable.
  add("CDA02", "0202", "出院小结", Day(rng.Between(1150, 1180)),
      Fmt("患者{}住院期间完成相关检查及治疗，病情平稳，予以出院。出院诊断：{}。", p.name,
          p.diagnosis));
  // Ids keep the order of adding while the list goes by date, so the two orders can differ.
  std::stable_sort(p.documents.begin(), p.documents.end(),
                   [](const CdaDocument& a, const CdaDocument& b) { return a.date < b.date; });
}

}  // namespace kelbar::sandbox::gen

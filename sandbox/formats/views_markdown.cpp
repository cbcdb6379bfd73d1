// Markdown forms of the records: what the platform's text views return for
// format "markdown".
#include "formats/views.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace {

// A table cell: "|" and line breaks would break the row.
std::string Cell(const std::string& s) {
  // Going byte by byte is enough for Chinese text, since in UTF-8 neither "|" nor a line break
  // occurs inside a longer character. "a|b" becomes "a\|b", and an empty cell shows "-".
  std::string out;
  for (char c : s) {
    if (c == '|')
      out += "\\|";
    else if (c == '\n')
      out += ' ';
    else
      out += c;
  }
  return out.empty() ? "-" : out;
}

std::string Row(const std::vector<std::string>& cells) {
  std::string out = "|";
  for (const auto& c : cells) out += " " + Cell(c) + " |";
  return out + "\n";
}

std::string Header(const std::vector<std::string>& cells) {
  // Two cells give "| a | b |" and below it "|---|---|"; the rows that follow need as many cells
  // as the header.
  std::string out = Row(cells) + "|";
  for (size_t i = 0; i < cells.size(); ++i) out += "---|";
  return out + "\n";
}

int AgeAt(const std::string& birth, const std::string& day) {
  // Without two full dates the age is 0, for which the caller writes no row. std::stoi throws when
  // the year does not begin with a number.
  if (birth.size() < 10 || day.size() < 10) return 0;
  int age = std::stoi(day.substr(0, 4)) - std::stoi(birth.substr(0, 4));
  // Month and day compare as text: born 1960-08-15 and admitted 2024-03-02 gives 64, then 63, as
  // "03-02" sorts before "08-15".
  if (day.substr(5, 5) < birth.substr(5, 5)) --age;
  return age;
}

std::string ItemsTable(const Examination& e) {
  std::string out = Header({"项目", "结果", "单位", "参考范围", "提示"});
  for (const auto& v : e.items) out += Row({v.title, v.value, v.unit, v.referenceRange, v.flag});
  return out;
}

std::string AbnormalSummary(const Examination& e) {
  // A written conclusion wins over the items. Otherwise the flagged items are joined: A with ↑ and
  // B with ↓ give "异常：A↑、B↓", and with no flag the text is "未见异常".
  if (!e.conclusion.empty()) return e.conclusion;
  std::string out;
  for (const auto& v : e.items) {
    if (!v.flag.empty()) out += (out.empty() ? "" : "、") + v.title + v.flag;
  }
  return out.empty() ? "未见异常" : "异常：" + out;
}

}  // namespace

std::string View360Markdown(const Patient& p, const Module& m, bool details) {
  std::string md = Fmt("# 患者360视图：{}\n\n> 专病库：{}（{}） · patientIndex：{}\n\n", p.name,
                       m.title, m.id, p.index);
  md += "## 基本信息\n\n" + Header({"项目", "内容"});
  md += Row({"姓名", p.name}) + Row({"性别", p.sex}) + Row({"出生日期", p.birthDate});
  // The row is missing both for incomplete dates and for a patient admitted before the first
  // birthday, as AgeAt gives 0 for either.
  if (int age = AgeAt(p.birthDate, p.admissionDate); age > 0) {
    md += Row({"入院年龄", Fmt("{}岁", age)});
  }
  md += Row({"病案号", p.recordNo}) + Row({"联系电话", p.phone}) + Row({"主要诊断", p.diagnosis}) +
        Row({"入院日期", p.admissionDate});
  md += Fmt("\n## 电子表单（{} 份）\n\n", p.eforms.size());
  for (const auto& f : p.eforms) {
    md += Fmt("- {}（{}），填写于 {}\n", f.name, f.businessCode, f.filledAt);
    if (details) {
      for (const auto& fl : f.fields) md += Fmt("  - {}：{}\n", fl.label, fl.value);
    }
  }
  md += Fmt("\n## 检查检验（{} 次）\n\n", p.exams.size());
  // The heading with its count is written in any case, the table header only when rows follow.
  if (!p.exams.empty()) md += Header({"日期", "检查名称", "ExamineID", "结果摘要"});
  for (const auto& e : p.exams) md += Row({e.date, e.typeName, e.id, AbnormalSummary(e)});
  if (details) {
    // A second pass, because the item tables cannot stand between the rows of the summary table
    // built above.
    for (const auto& e : p.exams) {
      if (!e.items.empty()) md += Fmt("\n### {} {}\n\n", e.date, e.typeName) + ItemsTable(e);
    }
  }
  md += Fmt("\n## PACS影像（{} 个检查）\n\n", p.studies.size());
  if (!p.studies.empty()) md += Header({"检查日期", "类型", "检查描述", "Series数"});
  for (const auto& st : p.studies) {
    md += Row({st.date, st.modality, st.description, std::to_string(st.series.size())});
  }
  md += Fmt("\n## 病理切片（{} 张）\n\n", p.slides.size());
  if (!p.slides.empty()) md += Header({"病理号", "部位", "检查名称", "日期", "病理诊断"});
  for (const auto& s : p.slides) md += Row({s.id, s.body, s.examineName, s.date, s.diagnosis});
  md += Fmt("\n## 临床文档（{} 份）\n\n", p.documents.size());
  if (!p.documents.empty()) md += Header({"日期", "大类", "标题"});
  for (const auto& d : p.documents) md += Row({d.date, d.categoryName, d.title});
  return md;
}

std::string EFormsMarkdown(const Patient& p, const std::string& business) {
  std::string md = Fmt("# 电子表单：{}\n", p.name);
  // Counts the forms that pass the filter, so the notice at the end appears both for a patient
  // without forms and for a business that matches none.
  int shown = 0;
  for (const auto& f : p.eforms) {
    if (!business.empty() && f.businessCode != business) continue;
    md += Fmt("\n## {}（{}）\n\n填写时间：{}\n\n", f.name, f.businessCode, f.filledAt);
    md += Header({"字段", "值"});
    for (const auto& fl : f.fields) md += Row({fl.label, fl.value});
    ++shown;
  }
  if (shown == 0) md += "\n暂无电子表单数据\n";
  return md;
}

std::string ExamsMarkdown(const Patient& p, const std::vector<const Examination*>& exams) {
  std::string md = Fmt("# 检查检验：{}\n\n共 {} 次检查检验。\n", p.name, exams.size());
  for (const Examination* e : exams) {
    md += Fmt("\n## {} {}（{}）\n\n", e->date, e->typeName, e->id);
    // An exam is shown either as a table of items or as prose: with items, findings and conclusion
    // do not appear here.
    if (!e->items.empty()) {
      md += ItemsTable(*e);
    } else {
      md += Fmt("**检查所见**：{}\n\n**诊断意见**：{}\n", e->findings, e->conclusion);
    }
  }
  return md;
}

std::string StudiesMarkdown(const Patient& p, const std::vector<const Study*>& studies) {
  std::string md = Fmt("# PACS影像：{}\n\n共 {} 个检查。\n\n", p.name, studies.size());
  // The text above already gives the count as 0, so no table header is left without rows.
  if (studies.empty()) return md;
  md += Header({"检查日期", "类型", "检查描述", "部位", "Series数", "StudyInstanceUID"});
  for (const Study* st : studies) {
    md += Row({st->date, st->modality, st->description, st->bodyPart,
               std::to_string(st->series.size()), st->uid});
  }
  return md;
}

std::string SeriesMarkdown(const Study& st, const std::string& base, bool urls) {
  std::string md = Fmt("# {}（{}）\n\nStudyInstanceUID：{}\n", st.description, st.date, st.uid);
  for (const auto& se : st.series) {
    md += Fmt("\n## Series {}：{}\n\n- SeriesInstanceUID：{}\n- 类型：{}\n- 影像数：{}\n\n",
              se.number, se.description, se.uid, se.modality, se.sopUids.size());
    // The list counts from 1 and the vector from 0, so entry "1." is sopUids[0]; numbering starts
    // again in each series.
    for (size_t i = 0; i < se.sopUids.size(); ++i) {
      md += Fmt("{}. {}", i + 1, se.sopUids[i]);
      // The address ends the line, so that scripts can take it from "http" on.
      if (urls) md += " 下载地址: " + DicomUrl(base, st, se, se.sopUids[i]);
      md += "\n";
    }
  }
  return md;
}

std::string DocumentsMarkdown(const Patient& p, const std::vector<const CdaDocument*>& docs,
                              bool ocr) {
  std::string md = Fmt("# 临床文档：{}\n\n共 {} 份文档。\n\n", p.name, docs.size());
  if (docs.empty()) return md;
  md += Header({"文档ID", "日期", "大类", "类型", "标题"});
  for (const CdaDocument* d : docs) {
    md += Row({d->id, d->date, d->categoryName, d->typeName, d->title});
  }
  // The text goes into a fence as it is, not through Cell, so its line breaks and "|" stay.
  if (ocr) {
    for (const CdaDocument* d : docs) {
      md += Fmt("\n## {}（{}）\n\n```\n{}\n```\n", d->title, d->id, d->ocrText);
    }
  }
  return md;
}

}  // namespace kelbar::sandbox

// Synthetic catalogue: modules, dictionaries, patients and the user profile.
#include "state/generate.h"

#include <chrono>
#include <set>

#include "strfmt.h"

namespace kelbar::sandbox {

// SplitMix64: the state advances by a fixed step and the result is a scrambled copy. Each call
// moves the state once, so adding or removing a draw changes what later draws return.
std::uint64_t Rng::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The result is in 0 to n - 1. For n of zero or less it returns 0 without drawing, so the state
// stays put.
int Rng::Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<unsigned>(n)); }

// Keeps the top 53 bits, as many as a double holds exactly, so the result can be 0 but never
// reaches 1.
double Rng::Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

// Depends only on the seed and the text, not on the shared generator: the local Rng starts from a
// hash of both. Callers keep UIDs apart through the text, with prefixes such as study/, series/
// and sop/.
std::string MakeUid(std::uint64_t seed, const std::string& parts) {
  std::uint64_t h = 0xCBF29CE484222325ULL ^ seed;
  for (unsigned char c : parts) h = (h ^ c) * 0x100000001B3ULL;
  Rng r(h);
  unsigned __int128 v = (static_cast<unsigned __int128>(r.Next()) << 64) | r.Next();
  v >>= 2;  // stay below 2^126 so the UID keeps within 64 characters
  std::string digits;
  // Digits come out lowest first, hence the insertion at the front. The loop body runs at least
  // once, so zero would still give "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return "2.25." + digits;
}

namespace gen {

// Day(0) is 2022-01-01 and Day(1000) is 2024-09-27; calendar arithmetic takes care of leap years.
std::string Day(int offset) {
  using namespace std::chrono;
  year_month_day d{sys_days{year{2022} / January / 1} + days{offset}};
  return Fmt("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
             static_cast<unsigned>(d.day()));
}

std::vector<Module> Modules() {
  return {{"lung-ca", "肺癌专病库", "肺癌", "胸外科"},
          {"breast-ca", "乳腺癌专病库", "乳腺癌", "乳腺外科"},
          {"t2dm", "2型糖尿病专病库", "2型糖尿病", "内分泌科"},
          {"stroke", "缺血性脑卒中专病库", "缺血性脑卒中", "神经内科"}};
}

namespace {

const std::vector<std::string> kSurnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵",
                                            "吴", "周", "徐", "孙", "马", "朱", "胡", "郭",
                                            "何", "高", "林", "罗", "郑", "梁", "谢", "宋"};
const std::vector<std::string> kGiven = {
    "伟",   "芳",   "娜",   "秀英", "敏",   "静",   "丽",   "强",   "磊",   "军",
    "洋",   "勇",   "艳",   "杰",   "娟",   "涛",   "明",   "超",   "秀兰", "霞",
    "平",   "刚",   "桂英", "建华", "文",   "华",   "红",   "志强", "玉兰", "淑珍",
    "海燕", "子涵", "浩然", "欣怡", "雨桐", "俊杰", "思远", "嘉怡", "建国", "春梅"};

// Needs an entry for each id in Modules, because MakePatient reads it with at(), which throws on a
// missing key. Lung texts must contain 叶 and breast texts must start with the two-character side,
// since later steps cut the body part out of them.
const std::map<std::string, std::vector<std::string>> kDiagnoses = {
    {"lung-ca", {"右肺上叶腺癌", "左肺下叶鳞状细胞癌", "右肺中叶小细胞肺癌", "左肺上叶腺癌"}},
    {"breast-ca", {"左乳浸润性导管癌", "右乳浸润性导管癌", "左乳导管原位癌"}},
    {"t2dm", {"2型糖尿病", "2型糖尿病伴周围神经病变", "2型糖尿病伴糖尿病肾病"}},
    {"stroke", {"左侧大脑中动脉供血区脑梗死", "右侧基底节区腔隙性脑梗死", "脑干梗死"}}};

Patient MakePatient(Rng& rng, const Module& m, int no, std::set<std::string>& names) {
  Patient p;
  p.index = Fmt("PI{:06}", 100000 + no);
  // Draws again until the name is new across all modules. There are 24 x 40 = 960 combinations for
  // 36 patients, so the loop finds one.
  do {
    p.name = rng.Pick(kSurnames) + rng.Pick(kGiven);
  } while (!names.insert(p.name).second);
  p.sex = m.id == "breast-ca" ? "女" : (rng.Below(2) == 0 ? "男" : "女");
  // Days stop at 28 so that the date is valid in any month.
  p.birthDate =
      Fmt("{:04}-{:02}-{:02}", rng.Between(1942, 1988), rng.Between(1, 12), rng.Between(1, 28));
  // The step of 37 is larger than the random part of 0 to 29, so numbers cannot collide: patient 1
  // gets 20230037 to 20230066, patient 2 starts at 20230074.
  p.recordNo = Fmt("ZY{:08}", 20230000 + no * 37 + rng.Below(30));
  p.certificate = Certificate(p.birthDate, no, p.sex == "男");
  p.phone = Fmt("13{}****{:04}", rng.Between(0, 9), rng.Below(10000));
  p.modules.insert(m.id);
  p.diagnosis = rng.Pick(kDiagnoses.at(m.id));
  p.admissionDate = Day(rng.Between(300, 1000));
  p.createdAt = p.admissionDate + " 09:00:00";
  return p;
}

}  // namespace

// Certificate numbers use the unassigned region code 990101 so that no
// generated number can belong to a real person; the check digit is valid.
std::string Certificate(const std::string& birth, int seq, bool male) {
  // Six region digits, eight of birth date and three of sequence make the 17 digits that the sum
  // below reads. Doubling seq leaves the last digit odd for men and even for women: seq 1 gives
  // 003 or 002.
  std::string body = "990101" + birth.substr(0, 4) + birth.substr(5, 2) + birth.substr(8, 2) +
                     Fmt("{:03}", (seq * 2 + (male ? 1 : 0)) % 1000);
  static const int kWeights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += (body[i] - '0') * kWeights[i];
  // The remainder 0 to 10 picks the check character; remainder 2 gives X.
  return body + "10X98765432"[sum % 11];
}

}  // namespace gen

Catalog Generate(std::uint64_t seed, const std::string& userCode, int bulkInstances) {
  Catalog cat;
  cat.seed = seed;
  cat.modules = gen::Modules();
  // Both dictionaries must be filled before the patient loop, which looks up exam types and
  // document categories in them.
  cat.examTypes = gen::ExamTypes();
  cat.cdaCategories = gen::CdaCategories();
  Rng rng(seed);
  std::set<std::string> names;
  const int perModule = 9;
  // Runs on across modules, from 1 to 36, because record numbers, exam ids and UIDs are built from
  // it.
  int no = 1;
  for (const Module& m : cat.modules) {
    for (int i = 0; i < perModule; ++i, ++no) {
      Patient p = gen::MakePatient(rng, m, no, names);
      // Diabetes is a common comorbidity: some patients are also followed there.
      if (m.id != "t2dm" && rng.Below(5) == 0) p.modules.insert("t2dm");
      // The order matters: AddDocuments comes last because it writes reports from the exams and
      // slides added before it, and AddExaminations needs the t2dm membership set above.
      gen::AddForms(rng, m, p);
      gen::AddExaminations(rng, cat, m, no, p);
      gen::AddImaging(rng, seed, m, no, p);
      gen::AddDocuments(rng, cat, m, no, p);
      cat.patients.push_back(std::move(p));
    }
  }
  static const char* kStates[] = {"COMPLETED", "RUNNING", "FAILED", "PENDING"};
  int t = 1;
  for (const Module& m : cat.modules) {
    for (int i = 0; i < 2; ++i, ++t) {
      cat.tasks.push_back({Fmt("T{:05}", 20000 + t), m.id,
                           Fmt("{}病历结构化任务 {}", m.disease, i + 1), kStates[rng.Below(4)],
                           gen::Day(rng.Between(900, 1100)) + " 10:30:00"});
    }
  }
  cat.user = {"U10001",
              userCode,
              userCode,
              "演示用户",
              "临床研究中心",
              "D001",
              "研究员",
              "138****0000",
              "demo@sandbox.invalid",
              "示例医院（合成数据）"};
  // Last, and drawing nothing from rng: the rest is the same with or without it.
  if (bulkInstances > 0) {
    cat.patients.push_back(gen::BulkPatient(seed, bulkInstances));
    cat.hasBulkPatient = true;
  }
  return cat;
}

}  // namespace kelbar::sandbox

// import scan, run as the real binary against a stub server.
#include <filesystem>
#include <string>
#include <vector>

#include "cmd/import_fixture.h"
#include "support/in_process.h"

namespace kelbar::testing {
namespace {

namespace stdfs = std::filesystem;

// The tests build small directory trees in the temporary home, scan them and compare the manifest
// written with the full expected text or with single lines of it. SetUp logs in, and a test whose
// scan gets as far as the category request sets the reply with Categories first. Host, root and
// ledger key differ from run to run, so Fill puts them into the expected text, and MaskTimes hides
// the creation time. Key works the ledger key out separately from the server URL, the module M1
// and the root, so it fits scans made with -m M1.
class ImportScanTest : public ImportFixture {
 protected:
  void SetUp() override { Login(); }
  void Categories(const StubReply& reply) { server.On("GET", kCategoriesPath, reply); }
  // The root must be the absolute, cleaned path, not what was typed on the command line, because
  // the manifest's key is made from that form. The three parts are joined by "|", as in
  // HOST|M1|/data/tree.
  std::string Key(const std::string& root) const {
    return Sha1Prefix(server.Url() + "|M1|" + root);
  }
};

TEST_F(ImportScanTest, EmptyRootWithoutDictionary) {
  stdfs::create_directories(home.Dir() + "/tree");
  // A failing category request does not fail the scan: the manifest simply has no dictionary
  // member. An empty list and a null reply are kept as [] and null, as later tests show.
  Categories(EnvelopeError(500, 500, "字典不可用"));
  RunResult r = home.Run({"import", "scan", "tree", "-m", "M1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, R"(正在遍历目录...
✓ 扫描完成: 共 0 位患者，已写入 manifest.json
下一步: 检查并编辑清单后，执行 kelbar import apply manifest.json
)");
  const std::string root = home.Dir() + "/tree";
  // The expected text ends at the closing brace, so a newline at the end of the file would fail
  // the comparison.
  EXPECT_EQ(MaskTimes(home.ReadFile("manifest.json")),
            Fill(R"({
  "version": 1,
  "createdAt": "TS",
  "host": "@HOST@",
  "moduleId": "M1",
  "root": "@ROOT@",
  "ledgerKey": "@KEY@",
  "patients": [],
  "unsupported": []
})",
                 {{"@HOST@", server.Url()}, {"@ROOT@", root}, {"@KEY@", Key(root)}}));
  EXPECT_EQ(Seen(), std::vector<std::string>{"GET " + std::string(kCategoriesPath)});
  // The scan neither creates nor reads the ledger.
  EXPECT_FALSE(stdfs::exists(home.Dir() + "/.kelbar"));
}

// One tree with the cases of the classification, the patient file and what
// is ignored: top-level files and dot-directories, files beside the
// sub-directories, hidden files and nested directories in a sub-directory.
TEST_F(ImportScanTest, ClassifiesSubdirectoriesAndReadsPatientFiles) {
  // Some names hint at two kinds, and the expected manifest fixes which one wins: DICOM_images is
  // a DICOM study, not images, and wsi-video is pathology, not video. The name imaging fits no
  // kind and is listed as unsupported. So is the hidden .cache inside a patient, whereas the
  // hidden directory at the top is left out without a word.
  for (const char* f :
       {"tree/file.txt", "tree/.hidden/docs/x.pdf", "tree/p1/notes.txt", "tree/p1/Documents/b.pdf",
        "tree/p1/Documents/a.pdf", "tree/p1/Documents/.secret", "tree/p1/Documents/nested/n.pdf",
        "tree/p1/DICOM_images/.keep", "tree/p1/DICOM_images/series1/img.dcm",
        "tree/p1/病理图片/s1.svs", "tree/p1/wsi-video/v.mp4", "tree/p1/pacs_docs/r.pdf",
        "tree/p1/imaging/i.png", "tree/p1/.cache/c", "tree/p3/video/a.mp4", "tree/p3/video/Z.mp4",
        "tree/p3/video/B.mp4", "tree/p3/images/图片1.png"}) {
    home.WriteFile(f, "x");
  }
  // The numeric patientsID is not taken over: p1 has no patientsID in the manifest, while its name
  // and certificate, both strings, are kept.
  home.WriteFile("tree/p1/_patient.json",
                 R"({"patientsName":"张三","patientsID":12345,"patientsCertificate":"C<1>"})");
  // An empty name falls back to the directory name, so this patient is called p2. The same happens
  // to p3, which has no patient file.
  home.WriteFile("tree/p2/_patient.json", R"({"patientsName":"","patientsID":"MR-2"})");
  Categories(Envelope(
      nlohmann::json::parse(R"([{"categoryName":"病历 & 记录","categoryCode":"EMR","sort":1}])")));

  // The scan does not create the directory of the output file. The failure comes at the write,
  // after the walk, so the progress line is already printed.
  RunResult r = home.Run({"import", "scan", "tree", "-m", "M1", "-o", "out/m.json"});
  ASSERT_EQ(r.status, 1) << "the out directory does not exist";
  EXPECT_EQ(r.out, "正在遍历目录...\n");
  EXPECT_EQ(r.err.rfind("错误: 写入文件失败: ", 0), 0u) << r.err;
  EXPECT_FALSE(stdfs::exists(home.Dir() + "/out"));

  stdfs::create_directories(home.Dir() + "/out");
  r = home.Run({"import", "scan", "tree", "-m", "M1", "-o", "out/m.json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, R"(正在遍历目录...
✓ 扫描完成: 共 3 位患者，已写入 out/m.json
下一步: 检查并编辑清单后，执行 kelbar import apply out/m.json
)");
  const std::string root = home.Dir() + "/tree";
  // File names are sorted by bytes, which puts capitals first: B.mp4, Z.mp4, a.mp4. DICOM_images
  // holds just a hidden file and a nested directory, so its files are null, whereas a kind without
  // any directory is an empty list. Dictionary members are sorted too: categoryCode comes first
  // although the reply had categoryName first.
  EXPECT_EQ(MaskTimes(home.ReadFile("out/m.json")),
            Fill(R"({
  "version": 1,
  "createdAt": "TS",
  "host": "@HOST@",
  "moduleId": "M1",
  "root": "@ROOT@",
  "ledgerKey": "@KEY@",
  "dictionary": [
    {
      "categoryCode": "EMR",
      "categoryName": "病历 \u0026 记录",
      "sort": 1
    }
  ],
  "patients": [
    {
      "key": "p1",
      "dir": "p1",
      "patientsName": "张三",
      "patientsCertificate": "C\u003c1\u003e",
      "documents": [
        {
          "dir": "Documents",
          "files": [
            "a.pdf",
            "b.pdf"
          ]
        },
        {
          "dir": "pacs_docs",
          "files": [
            "r.pdf"
          ]
        }
      ],
      "dicomStudies": [
        {
          "dir": "DICOM_images",
          "files": null
        }
      ],
      "pathologies": [
        {
          "dir": "wsi-video",
          "files": [
            "v.mp4"
          ]
        },
        {
          "dir": "病理图片",
          "files": [
            "s1.svs"
          ]
        }
      ],
      "videos": [],
      "images": []
    },
    {
      "key": "p2",
      "dir": "p2",
      "patientsName": "p2",
      "patientsID": "MR-2",
      "documents": [],
      "dicomStudies": [],
      "pathologies": [],
      "videos": [],
      "images": []
    },
    {
      "key": "p3",
      "dir": "p3",
      "patientsName": "p3",
      "documents": [],
      "dicomStudies": [],
      "pathologies": [],
      "videos": [
        {
          "dir": "video",
          "files": [
            "B.mp4",
            "Z.mp4",
            "a.mp4"
          ]
        }
      ],
      "images": [
        {
          "dir": "images",
          "files": [
            "图片1.png"
          ]
        }
      ]
    }
  ],
  "unsupported": [
    {
      "path": "p1/.cache",
      "reason": "无法识别的类型子目录"
    },
    {
      "path": "p1/imaging",
      "reason": "无法识别的类型子目录"
    }
  ]
})",
                 {{"@HOST@", server.Url()}, {"@ROOT@", root}, {"@KEY@", Key(root)}}));
}

// On a terminal the scan says what the manifest leaves out: the
// sub-directories of no kind and the directories inside a material
// directory, with the count and at most three names; to a pipe it adds
// nothing, and the manifest is the same either way.
TEST_F(ImportScanTest, OnATerminalWhatWasLeftOutIsSaid) {
  // One directory, misc, is of no kind. Inside material directories there are five: s1 to s4 and
  // Documents/nested. The warning names the first three in path order, with DICOM before
  // Documents, and ends in "…" for the other two.
  for (const char* f : {"tree/p1/Documents/a.pdf", "tree/p1/Documents/nested/n.pdf",
                        "tree/p1/DICOM/s1/i.dcm", "tree/p1/DICOM/s2/i.dcm",
                        "tree/p1/DICOM/s3/i.dcm", "tree/p1/DICOM/s4/i.dcm", "tree/p1/misc/x",
                        "tree/p2/video/v.mp4"}) {
    home.WriteFile(f, "x");
  }
  Categories(Envelope(nlohmann::json::array()));
  // Absolute paths keep the result from depending on the directory the in-process run works in.
  const std::string manifest = home.Dir() + "/m.json";
  RunOptions terminal;
  terminal.errTerminal = true;
  RunResult t = RunInProcess(home, {"import", "scan", home.Dir() + "/tree", "-m", "M1", "-o", manifest},
                             terminal);
  ASSERT_EQ(t.status, 0) << t.err;
  EXPECT_EQ(t.err,
            "警告: 无法识别类型的子目录 1 个 (p1/misc)，未导入；可识别的目录名见 kelbar help import\n"
            "警告: 材料目录中的子目录 5 个 (p1/DICOM/s1, p1/DICOM/s2, p1/DICOM/s3 …)，未进入；"
            "只导入材料目录中的文件，见 kelbar help import\n");
  // Read now, because the second run writes to the same file. It has to use the same name, as the
  // summary on standard output contains it and the two outputs are compared.
  const std::string onTerminal = MaskTimes(home.ReadFile(manifest));
  RunResult p = RunInProcess(home, {"import", "scan", home.Dir() + "/tree", "-m", "M1", "-o", manifest});
  ASSERT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.out, t.out);
  EXPECT_EQ(MaskTimes(home.ReadFile(manifest)), onTerminal);
}

TEST_F(ImportScanTest, RelativeAndAbsoluteRootsGiveOneRootAndKey) {
  home.WriteFile("data/tree/p1/docs/a.pdf", "x");
  Categories(Envelope(nlohmann::json::array()));
  RunOptions inData;
  // Both the root and rel.json are relative to this directory, so the first manifest ends up in
  // data/ and the second in the home itself.
  inData.cwd = home.Dir() + "/data";
  ASSERT_EQ(
      home.Run({"import", "scan", "./tree/../tree/", "-m", "M1", "-o", "rel.json"}, inData).status,
      0);
  ASSERT_EQ(
      home.Run({"import", "scan", home.Dir() + "/data/tree", "-m", "M1", "-o", "abs.json"}).status,
      0);
  const std::string root = home.Dir() + "/data/tree";
  for (const char* file : {"data/rel.json", "abs.json"}) {
    std::string text = home.ReadFile(file);
    // The line break, the two spaces and the trailing comma tie the match to a whole line at the
    // top level of the manifest, not to a nested member or a part of a value.
    EXPECT_NE(text.find("\n  \"root\": \"" + root + "\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"ledgerKey\": \"" + Key(root) + "\",\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"dictionary\": [],\n"), std::string::npos) << text;
  }
}

TEST_F(ImportScanTest, JsonPrintsTheManifestInsteadOfTheSummary) {
  home.WriteFile("tree/p1/docs/a.pdf", "x");
  Categories(Envelope(nullptr));
  RunResult r = home.Run({"import", "scan", "tree", "-m", "M1", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string file = home.ReadFile("manifest.json");
  // The progress line still comes before the JSON, so standard output as a whole is not a JSON
  // document. The file has no newline at its end; the printed copy gets one.
  EXPECT_EQ(r.out, "正在遍历目录...\n" + file + "\n");
  EXPECT_NE(file.find("\n  \"dictionary\": null,\n"), std::string::npos) << file;
  EXPECT_EQ(file.back(), '}');
}

TEST_F(ImportScanTest, FailuresBeforeTheWalk) {
  home.WriteFile("plain.txt", "x");
  struct Case {
    std::vector<std::string> args;
    bool login;
    std::string out, err;
  };
  // The first two cases fail when the root is opened, after the progress line. In the third the
  // tree does not exist either, but the login is checked first, so its error is the one reported
  // and nothing reaches standard output.
  const std::vector<Case> cases = {
      {{"import", "scan", "missing", "-m", "M1"},
       true,
       "正在遍历目录...\n",
       "错误: 读取目录失败: open " + home.Dir() + "/missing: no such file or directory\n"},
      {{"import", "scan", "plain.txt", "-m", "M1"},
       true,
       "正在遍历目录...\n",
       "错误: 读取目录失败: open " + home.Dir() + "/plain.txt: not a directory\n"},
      {{"import", "scan", "tree", "-m", "M1"},
       false,
       "",
       "错误: 未登录，请先执行 kelbar user login 或 kelbar user login-password\n"},
  };
  for (const auto& c : cases) {
    if (c.login) {
      Login();
    } else {
      // Login writes the config again for the cases that need it, so the cases do not depend on
      // their order.
      stdfs::remove(home.ConfigPath());
    }
    RunResult r = home.Run(c.args);
    EXPECT_EQ(r.status, 1) << c.args[2];
    EXPECT_EQ(r.out, c.out) << c.args[2];
    EXPECT_EQ(r.err, c.err) << c.args[2];
  }
  // The categories are not requested when the root cannot be read, and no manifest is left behind.
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_FALSE(home.Exists("manifest.json"));
}

TEST_F(ImportScanTest, ModuleIdIsRequiredByTheFramework) {
  RunResult r = home.Run({"import", "scan", "tree"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The message appears twice on standard error: first with the prefix "Error:" at the very start,
  // then on a later line with "错误:". The text between them is not compared.
  EXPECT_EQ(r.err.rfind("Error: required flag(s) \"module-id\" not set\n", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("\n错误: required flag(s) \"module-id\" not set\n"), std::string::npos);
  // The flag is given here, so the argument count is the one thing wrong.
  RunResult two = home.Run({"import", "scan", "a", "b", "-m", "M1"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err.rfind("Error: accepts 1 arg(s), received 2\n", 0), 0u) << two.err;
}

}  // namespace
}  // namespace kelbar::testing

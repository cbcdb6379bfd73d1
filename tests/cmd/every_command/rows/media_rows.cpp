/*
 * Tabulates the media listing and adding command lines with the POST request expected of each.
 */
#include "cmd/every_command/row_cases.h"

namespace kelbar::cmd::row::samples {

// Even the listings are POST, with their ids in the path and no body. The dots of a series
// argument such as 1.2.3 are kept as they are, while a slash or a space in an id is encoded.
const RowCases& MediaRowCases() {
  static const std::string b = "/api/v1/webconsole";
  // The add rows expect the file argument as a plain string in the JSON body, whether it looks
  // like a URL or a relative path. The second key depends on the command: description,
  // pathologyType or name. Where its value is not given, as for wsi-add and video-add, it is still
  // expected as an empty string.
  static const RowCases cases = {
      {"media dicom-studies",
       {{"dicom-studies", "M1", "P1"}, "POST", b + "/pacs/patient_index/studies/M1/P1", {}}},
      {"media dicom-studies",
       {{"dicom-studies", "M1", "P/1"}, "POST", b + "/pacs/patient_index/studies/M1/P%2F1", {}}},
      {"media dicom-series",
       {{"dicom-series", "M1", "P1", "1.2.3"},
        "POST",
        b + "/pacs/patient_index/series/M1/P1/1.2.3",
        {}}},
      {"media wsi", {{"wsi", "M1", "P1"}, "POST", b + "/pathology/patient_index/M1/P1", {}}},
      {"media videos", {{"videos", "M1", "P1"}, "POST", b + "/video/list/patient/M1/P1", {}}},
      {"media images",
       {{"images", "M1", "P1"}, "POST", b + "/examineimage/list/patient/M1/P1", {}}},
      {"media images",
       {{"images", "M 1", "P1"}, "POST", b + "/examineimage/list/patient/M%201/P1", {}}},
      {"media dicom-add",
       {{"dicom-add", "M1", "P1", "s3://b/ct.zip", "--desc", "胸部CT"},
        "POST",
        b + "/pacs/upload/M1/P1",
        {},
        R"({"description":"胸部CT","file":"s3://b/ct.zip"})"}},
      {"media wsi-add",
       {{"wsi-add", "M1", "P1", "slides/a.svs"},
        "POST",
        b + "/pathology/upload/M1/P1",
        {},
        R"({"file":"slides/a.svs","pathologyType":""})"}},
      {"media video-add",
       {{"video-add", "M1", "P1", "v.mp4"},
        "POST",
        b + "/video/save/module/M1/P1",
        {},
        R"({"file":"v.mp4","name":""})"}},
      {"media image-add",
       {{"image-add", "M1", "P1", "i.png", "--name", "眼底"},
        "POST",
        b + "/examineimage/save/module/M1/P1",
        {},
        R"({"file":"i.png","name":"眼底"})"}},
  };
  return cases;
}

}  // namespace kelbar::cmd::row::samples

// Predictions of the AI laboratory, computed from the given features (or a
// patient's registered data) the same way every time.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "routes/enrolment.h"
#include "routes/lab.h"
#include "strfmt.h"

namespace kelbar::sandbox::lab {
namespace {

// Answers prediction requests with figures worked out from a weighted sum over features, where the
// model counts only through its name. A handler runs CheckPrediction, takes features from the
// request, from an enrolled patient or from the path and an id, and hands them to Prediction or
// Survival, which both build on LinearPredictor. When a helper returns false or an empty optional,
// the handler adds no reply of its own.
const std::string kPredict = std::string(kApi) + "/aimodel/infer/predict/";

// Adds one weighted term per feature to a base of -0.5. The weight comes from model name and key
// together, so a feature can count differently per model. An empty object leaves -0.5, which
// Prediction turns into about 0.3775.
double LinearPredictor(const std::string& model, const nlohmann::json& features) {
  double z = -0.5;
  auto add = [&](const std::string& key, const nlohmann::json& v) {
    double w = Unit(model + "/" + key) - 0.5;
    if (v.is_number()) {
      // Dividing by 20 keeps values such as an age from swamping the other terms: 60 adds three
      // times the weight, a boolean true adds it once.
      z += w * v.get<double>() / 20;
    } else if (v.is_boolean()) {
      z += w * (v.get<bool>() ? 1 : 0);
    } else {
      z += w * Unit(key + "=" + (v.is_string() ? v.get<std::string>() : v.dump()));
    }
  };
  if (features.is_object()) {
    // This JSON type keeps object keys sorted, so the order in which a client sends features does
    // not alter the sum.
    for (const auto& [k, v] : features.items()) add(k, v);
  } else if (features.is_array()) {
    for (size_t i = 0; i < features.size(); ++i) add(std::to_string(i), features[i]);
  } else {
    add("value", features);
  }
  return z;
}

Json Prediction(const std::string& model, const nlohmann::json& features,
                const httplib::Request& req) {
  // The logistic function maps the sum into 0 to 1. The label tests the rounded value, so it
  // agrees with the probability in the reply.
  double p = Round4(1 / (1 + std::exp(-LinearPredictor(model, features))));
  Json j = {{"modelCode", model},
            {"probability", p},
            {"label", p >= 0.5 ? "高风险" : "低风险"},
            {"dhInstanceId", Param(req, "dhInstanceId")}};
  if (!Param(req, "version").empty()) j["version"] = Param(req, "version");
  if (!Param(req, "time").empty()) j["time"] = Param(req, "time");
  return j;
}

// Survival probabilities at each time point (months) of a Cox-like model.
std::optional<Json> Survival(const std::string& model, const nlohmann::json& features,
                             const std::string& times, httplib::Response& res) {
  double z = LinearPredictor(model, features);
  // Survival falls as exp(-hazard * months). With z = -0.5 the hazard is about 0.0061 per month,
  // which leaves about 0.93 at 12 months.
  double hazard = 0.01 * std::exp(z);
  Json points = Json::array();
  std::string list = times.empty() ? "12,24,36" : times;
  // The bound is <= so that a trailing comma is noticed: for "12," the second pass starts at 3,
  // the length of the list, reads an empty item and is refused.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    std::string t =
        list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    double months = std::strtod(t.c_str(), &end);
    // An empty text needs its own test because strtod leaves end on the terminator there, just as
    // after a full match. "12m" is refused, 0 is accepted, and one bad item discards the points
    // gathered so far.
    if (t.empty() || *end != '\0' || months < 0) {
      SendFailure(res, 400, "时间点无效: " + t);
      return std::nullopt;
    }
    points.push_back({{"time", t}, {"survival", Round4(std::exp(-hazard * months))}});
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return Json{{"modelCode", model}, {"riskScore", Round4(z)}, {"points", points}};
}

// The host, the model and (for feature predictions) the features of a
// prediction; a failure reply otherwise.
bool CheckPrediction(Lab& l, const httplib::Request& req, httplib::Response& res,
                     const std::string& model) {
  std::string host = Param(req, "dhInstanceId");
  // The comma operator sends the reply and still yields false.
  if (host.empty()) return SendFailure(res, 400, "必须指定运行主机实例"), false;
  if (!l.FindInstance(host)) return SendFailure(res, 400, "主机实例不存在: " + host), false;
  if (!l.KnownModel(model)) return SendFailure(res, 404, "模型不存在或未发布: " + model), false;
  return true;
}

std::optional<nlohmann::json> Features(const httplib::Request& req, httplib::Response& res) {
  // With exceptions turned off, bad input, including an empty text, comes back as a discarded
  // value. Scalars pass, since LinearPredictor accepts them.
  auto parsed = nlohmann::json::parse(Param(req, "features"), nullptr, false);
  if (parsed.is_discarded()) {
    SendFailure(res, 400, "features 不是合法的 JSON");
    return std::nullopt;
  }
  return parsed;
}

// A patient's features as the platform reads them from the module.
std::optional<nlohmann::json> PatientFeatures(Lab& l, const std::string& moduleId,
                                              const std::string& index, httplib::Response& res) {
  auto p = EnrolledPatient(l.store, moduleId, index, res);
  if (!p) return std::nullopt;
  // Counting to a fixed year keeps results from drifting with the clock: "1950-03-01" gives 74. A
  // date shorter than four characters gives 60.
  int age = p->birthDate.size() >= 4 ? 2024 - std::atoi(p->birthDate.substr(0, 4).c_str()) : 60;
  // Sex goes in as a number, so 1 adds a twentieth of its weight and 0 adds nothing.
  return nlohmann::json{{"age", age}, {"sex", p->sex == "男" ? 1 : 0}, {"diagnosis", p->diagnosis}};
}

void PredictionRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  AddLockedRoute(server, Method::Post, kPredict + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   std::string model = req.matches[1];
                   if (!CheckPrediction(l, req, res, model)) return;
                   if (auto f = Features(req, res)) SendData(res, Prediction(model, *f, req));
                 });
  AddLockedRoute(server, Method::Post, kPredict + "survival/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   std::string model = req.matches[1];
                   if (!CheckPrediction(l, req, res, model)) return;
                   auto f = Features(req, res);
                   if (!f) return;
                   if (auto s = Survival(model, *f, Param(req, "times"), res)) SendData(res, *s);
                 });
  AddLockedRoute(server, Method::Get, kPredict + "survival/" + kSeg + "/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   std::string model = req.matches[2];
                   if (!CheckPrediction(l, req, res, model)) return;
                   auto f = PatientFeatures(l, req.matches[1], Param(req, "patientIndex"), res);
                   if (!f) return;
                   if (auto s = Survival(model, *f, Param(req, "times"), res)) {
                     (*s)["patientIndex"] = Param(req, "patientIndex");
                     SendData(res, *s);
                   }
                 });
  AddLockedRoute(server, Method::Get, kPredict + "patient/" + kSeg + "/" + kSeg, lab,
                 [](Lab& l, const httplib::Request& req, httplib::Response& res) {
                   std::string model = req.matches[2];
                   if (!CheckPrediction(l, req, res, model)) return;
                   auto f = PatientFeatures(l, req.matches[1], Param(req, "patientIndex"), res);
                   if (!f) return;
                   Json j = Prediction(model, *f, req);
                   j["patientIndex"] = Param(req, "patientIndex");
                   SendData(res, j);
                 });
  for (const char* kind : {"operation", "solution"}) {
    std::string key = std::string(kind) + "Id";
    AddLockedRoute(
        server, Method::Get, kPredict + "" + kind + "/" + kSeg + "/" + kSeg, lab,
        [key](Lab& l, const httplib::Request& req, httplib::Response& res) {
          std::string model = req.matches[2];
          if (!CheckPrediction(l, req, res, model)) return;
          std::string id = Param(req, key);
          if (id.empty()) return SendFailure(res, 400, "缺少 " + key);
          // Module and id are themselves the features, as text; the id is not looked up here.
          Json j = Prediction(model, {{"moduleId", std::string(req.matches[1])}, {key, id}}, req);
          j[key] = id;
          SendData(res, j);
        });
  }
}

}  // namespace

void AddPredictionRoutes(httplib::Server& server, const std::shared_ptr<Lab>& lab) {
  PredictionRoutes(server, lab);
}

}  // namespace kelbar::sandbox::lab

// The typed catalogue operations on their own: the requests they send, how
// their replies decode, and the local paging and keyword rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "client/bigquery.h"
#include "client/catalogue.h"
#include "json/json_text.h"
#include "support/stub_server.h"
#include "util/env.h"

namespace kelbar::client::catalogue_client_test {
namespace {

using nlohmann::json;
using testing::Envelope;
using testing::StubServer;

// Points a client at the stub: host takes the stub's URL and token a fixed text, while the other
// settings keep their defaults. The stub must stay alive as long as the client built from this,
// since requests go to its address.
config::Config At(const StubServer& server) {
  config::Config c;
  c.host = server.Url();
  c.token = "tok";
  return c;
}

// Reduces records to their ids in list order, so one comparison checks both which records came
// back and how they are ordered.
std::vector<std::string> Ids(const std::vector<ModuleRecord>& list) {
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m.id);
  return ids;
}

TEST(CatalogueClientTest, ListOperationsSendTheirPathsAndDecodeLists) {
  struct Case {
    std::string name;
    std::string path;  // the raw target sent
    std::function<Result<Json>(Client&)> call;
  };
  // The first path pins the query escaping: in "F 1&x" the space becomes + and the ampersand %26,
  // or the & would start a second parameter. With both trailing arguments empty the form data
  // request has no query at all; a last argument of c adds formCode=c.
  const std::vector<Case> cases = {
      {"fields", "/api/v1/webconsole/eform/newform?formId=F+1%26x",
       [](Client& c) { return GetEformFields(c, "F 1&x"); }},
      {"form data", "/api/v1/webconsole/eform/patient/formdata/M1/P1/S1",
       [](Client& c) { return GetPatientFormData(c, "M1", "P1", "S1", "", ""); }},
      {"form data by code", "/api/v1/webconsole/eform/patient/formdata/M1/P1/S1?formCode=c",
       [](Client& c) { return GetPatientFormData(c, "M1", "P1", "S1", "", "c"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StubServer server;
    // Replies are registered under the path without its query. For a path with no question mark
    // find returns npos, and substr then keeps it whole.
    std::string path = c.path.substr(0, c.path.find('?'));
    // The four calls below use these replies up in order: a list holding a null, a bare null, a
    // lone object, a list holding a number. The first two decode, and the last two fail with
    // different messages.
    server.OnSequence("GET", path,
                      {Envelope(json::array({{{"a", 1}}, nullptr})), Envelope(nullptr),
                       Envelope(json{{"a", 1}}), Envelope(json::array({1}))});
    Client client(At(server), MapEnv());
    auto list = c.call(client);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(*list, json::array({{{"a", 1}}, nullptr}));
    auto none = c.call(client);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null());
    EXPECT_EQ(c.call(client).error().message, "解析返回数据失败: 不是对象列表");
    EXPECT_EQ(c.call(client).error().message, "解析返回数据失败: 列表元素不是对象");
    EXPECT_EQ(server.Requests()[0].rawTarget, c.path);
  }
}

TEST(CatalogueClientTest, SaveSendsTheFormAndToleratesAnUndecodableReply) {
  StubServer server;
  const std::string path = "/api/v1/webconsole/eform/patient/save/M1/P1/S1";
  // The second reply is plain text, not an envelope. The save still succeeds and yields null, so
  // callers must be ready for a null result.
  server.OnSequence("POST", path,
                    {Envelope({{"id", 1}}), testing::StubReply{200, "plain text", "text/plain"}});
  Client client(At(server), MapEnv());
  auto saved = SavePatientForm(client, "M1", "P1", "S1", json{{"formId", "F<1>"}});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, (json{{"id", 1}}));
  EXPECT_EQ(server.Requests()[0].body, R"({"formId":"F\u003c1\u003e"})");
  auto plain = SavePatientForm(client, "M1", "P1", "S1", json::object());
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_TRUE(plain->is_null());
  // NaN has no JSON form, so this call fails while encoding. The request count of two below shows
  // that nothing was sent for it.
  EXPECT_EQ(SavePatientForm(client, "M1", "P1", "S1", json(std::nan(""))).error().message,
            "序列化表单数据失败: json: unsupported value: NaN");
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST(CatalogueClientTest, ModuleRecordsDecodeStrictlyAndEncodeInOrder) {
  EXPECT_EQ(ModuleRecordToJson({"1", "t", 2, "c"}).dump(),
            R"({"id":"1","moduleTitle":"t","moduleType":2,"moduleCode":"c"})");
  // 1.0 is taken as the integer 1 whereas 1.5 below is refused, a null moduleCode is no error, and
  // a null list element still takes a place, which gives size 2.
  auto ok = DecodeModuleList(R"([{"id":"a","moduleType":1.0,"moduleCode":null},null])");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ((*ok)[0].moduleType, 1);
  EXPECT_EQ(DecodeModuleList(R"([{"id":7}])").error().message, "解析返回数据失败: id 不是文本");
  EXPECT_EQ(DecodeModuleList(R"([{"moduleType":1.5}])").error().message,
            "解析返回数据失败: moduleType 不是整数");
  EXPECT_EQ(DecodeModulePage(R"({"records":{}})").error().message,
            "解析返回数据失败: 不是专病库列表");
  auto page = DecodeModulePage("null");
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->records.empty());
}

TEST(CatalogueClientTest, LocalPagingAndKeywords) {
  std::vector<ModuleRecord> all;
  for (int i = 1; i <= 5; ++i)
    all.push_back({std::to_string(i), "Lung" + std::to_string(i), 0, ""});
  // This record has its title in capitals and a non-ASCII code, which tells the case-sensitive
  // match of PageModules from the case-blind one of FilterModules.
  all.push_back({"x", "LUNG", 0, "ÄBC"});
  struct Case {
    std::string title;
    long long current, size;
    std::vector<std::string> ids;
    long long total;
  };
  // Page 3 of size 2 starts at offset 4 of the five matches and holds one record. Page 4 starts at
  // offset 6, past the end, so it is empty while total stays 5. An empty title matches all six
  // records.
  const std::vector<Case> cases = {
      {"Lung", 1, 2, {"1", "2"}, 5}, {"Lung", 3, 2, {"5"}, 5},
      {"Lung", 4, 2, {}, 5},         {"", 1, 10, {"1", "2", "3", "4", "5", "x"}, 6},
      {"lung", 1, 10, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title + " " + std::to_string(c.current));
    ModuleQueryResult page = PageModules(all, c.title, c.current, c.size);
    EXPECT_EQ(Ids(page.records), c.ids);
    EXPECT_EQ(page.total, c.total);
    EXPECT_EQ(page.current, c.current);
    EXPECT_EQ(page.size, c.size);
  }
  EXPECT_EQ(Ids(FilterModules(all, "lung5")), std::vector<std::string>{"5"});
  // The match comes from moduleCode, as the title is LUNG, and folding has to cover Ä as well as
  // the ASCII letters.
  EXPECT_EQ(Ids(FilterModules(all, "äb")), std::vector<std::string>{"x"});
  EXPECT_EQ(FilterModules(all, "").size(), 6u);
}

TEST(CatalogueClientTest, BigQueryResultKeepsTheServerColumnOrder) {
  auto r = DecodeBigQueryResult(
      R"({"data":{"records":[{"z":1,"a":null}],"total":1,"size":10},"fields":[{"name":"z"}]})");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->data.records.size(), 1u);
  // A sorted object would begin with a, so z proves that decoding kept the reply's order. The
  // compact text below sorts the record's members instead, and writes the missing current as 0.
  EXPECT_EQ(r->data.records[0].begin().key(), "z");
  EXPECT_EQ(
      jsonfmt::Compact(BigQueryResultToJson(*r)),
      R"({"fields":[{"name":"z"}],"data":{"records":[{"a":null,"z":1}],"total":1,"current":0,"size":10}})");
  EXPECT_EQ(DecodeBigQueryResult(R"({"data":{"records":[1]}})").error().message,
            "解析返回数据失败: records 的元素不是对象");
  EXPECT_EQ(DecodeBigQueryResult(R"({"data":{"total":"many"}})").error().message,
            "解析返回数据失败: total 不是整数");
}

}  // namespace
}  // namespace kelbar::client::catalogue_client_test

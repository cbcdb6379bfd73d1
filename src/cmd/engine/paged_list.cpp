/*
 * Gathers a paged listing into one array and decides whether to mention records left unshown.
 * ReadPages hands WalkPages two callbacks: one fetches and checks a page, the other appends
 * records to the shared result. PageTotal and MoreRecordsHint work from a single page's stated
 * total.
 */
#include "cmd/engine/paged_list.h"

#include "cmd/engine/output.h"
#include "json/json_text.h"
#include "transfer/paged_walk.h"

namespace kelbar::cmd {

using Json = nlohmann::json;

Result<PagedRecords> ReadPages(const std::function<Result<std::string>(int page, int size)>& fetch,
                               int pageSize, int firstPage, int limit) {
  // With pageSize 20, limit 5 asks for pages of 5; limit 50 or 0 keeps 20.
  const int size = limit > 0 && limit < pageSize ? limit : pageSize;
  transfer::PageLimits limits;
  limits.pageSize = size;
  limits.firstPage = firstPage < 1 ? 1 : firstPage;
  limits.enough = limit > 0 ? static_cast<size_t>(limit) : 0;
  PagedRecords out;
  auto page = [&](int number) -> Result<Json> {
    auto text = fetch(number, size);
    if (!text) return std::unexpected(text.error());
    // Empty text is not valid JSON, so parsing it would end in the failure below.
    if (text->empty()) return Json::array();
    auto data = jsonfmt::Parse(*text);
    if (data && data->is_null()) return Json::array();  // no data: nothing listed
    const bool isPage =
        data && data->is_object() && data->contains("records") && (*data)["records"].is_array();
    if (!isPage && !(data && data->is_array())) {
      return Fail("分页失败: 第 " + std::to_string(number) + " 页的 data 中没有 records 列表");
    }
    return std::move(*data);
  };
  auto visit = [&](const Json& r) {
    // With limit 50 and pages of 20, three pages hold 60 records; the last 10 are dropped here.
    if (limit <= 0 || out.records.size() < static_cast<size_t>(limit)) out.records.push_back(r);
  };
  auto walked = transfer::WalkPages("分页失败: ", page, visit, limits);
  if (!walked) return std::unexpected(walked.error());
  out.total = walked->total;
  return out;
}

std::optional<long long> PageTotal(const std::string& data) {
  auto page = jsonfmt::Parse(data);
  if (!page || !page->is_object()) return std::nullopt;
  auto records = page->find("records");
  if (records == page->end() || !records->is_array()) return std::nullopt;
  auto t = page->find("total");
  if (t == page->end() || !t->is_number()) return std::nullopt;
  // A total of 137.0 parses as a float and becomes 137.
  return t->is_number_float() ? static_cast<long long>(t->get<double>()) : t->get<long long>();
}

void MoreRecordsHint(Context& ctx, size_t shown, std::optional<long long> total) {
  // The signed cast keeps a negative total from comparing as a huge unsigned one.
  if (!ctx.io.errTerminal || !total || *total <= static_cast<long long>(shown)) return;
  HintLine(ctx, "显示 " + std::to_string(shown) + " / " + std::to_string(*total) +
                    " 条，用 --all 获取全部");
}

}  // namespace kelbar::cmd

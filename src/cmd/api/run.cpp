/*
 * Runs the api command: RunApi requires authentication, Prepare checks and assembles the request,
 * and SendOnce sends it, once or for each page of a walk. A single reply is printed before it is
 * judged, whereas pages are judged as they arrive and printed as one joined list at the end.
 * Errors are reported through ErrorLine, and the code after such a call relies on it not
 * returning.
 */
#include "cmd/api/run.h"

#include <cstdlib>
#include <iterator>
#include <ostream>

#include "client/envelope.h"
#include "cmd/engine/jq_output.h"
#include "cmd/engine/output.h"
#include "cmd/engine/stdout_download.h"
#include "json/json_text.h"
#include "transfer/paged_walk.h"
#include "util/fs.h"
#include "util/utf8.h"

namespace kelbar::cmd::api {

namespace {

// The request as the options describe it, checked before anything is sent.
struct Prepared {
  // Upper case by now, so it can be compared with "GET" and "HEAD" directly.
  std::string method;
  std::string target;
  client::Query query;
  // Unset and empty differ: an empty input file still counts as a body and gets a content type.
  std::optional<std::string> body;
  client::Headers headers;
};

std::string ReadInput(Context& ctx, const std::string& input) {
  if (input == "-") {
    // Standard input is read up to the same limit as any input file.
    std::string text;
    char buf[64 * 1024];
    // The last, short read fails but has still delivered bytes, so gcount() decides too. 100 KiB
    // arrive as 65536 and then 36864 bytes, and the next read delivers none and ends the loop.
    while (ctx.io.in.read(buf, sizeof buf) || ctx.io.in.gcount() > 0) {
      text.append(buf, static_cast<size_t>(ctx.io.in.gcount()));
      if (text.size() > fs::kInputFileLimit) ErrorLine(ctx, "读取标准输入失败: larger than 64 MiB");
    }
    return text;
  }
  auto bytes = fs::ReadFileUpTo(input);
  if (!bytes) ErrorLine(ctx, "读取文件 " + input + " 失败: " + bytes.error().message);
  return *bytes;
}

// Standard input is read last, after the other checks, so a mistyped header or field is reported
// without waiting for input.
Prepared Prepare(const ApiOptions& o, Context& ctx) {
  Prepared p;
  auto method = Method(o);
  if (!method) ErrorLine(ctx, method.error().message);
  p.method = *method;
  auto target = Target(o.path);
  if (!target) ErrorLine(ctx, target.error().message);
  p.target = *target;
  for (const auto& h : o.headers) {
    auto header = ParseHeader(h);
    if (!header) ErrorLine(ctx, header.error().message);
    p.headers.push_back(*header);
  }
  // The -f fields go in before the -F ones wherever they stood on the command line, so for a key
  // given both ways the -F value wins.
  std::vector<Field> fields;
  for (const auto& f : o.fields) {
    auto field = TextField(f);
    if (!field) ErrorLine(ctx, field.error().message);
    fields.push_back(std::move(*field));
  }
  auto read = [](const std::string& path) { return fs::ReadFileUpTo(path); };
  for (const auto& f : o.typed) {
    auto field = TypedField(f, read);
    if (!field) ErrorLine(ctx, field.error().message);
    fields.push_back(std::move(*field));
  }
  // These methods carry fields in the query; for others they form a JSON body unless --input
  // supplies one. A POST with neither leaves the body unset.
  bool queryOnly = p.method == "GET" || p.method == "HEAD";
  if (o.paginate && p.method != "GET") ErrorLine(ctx, "--paginate 只能用于 GET 请求");
  if (!o.input.empty()) {
    if (queryOnly) ErrorLine(ctx, "--input 不能用于 " + p.method + " 请求");
    p.body = ReadInput(ctx, o.input);
    p.query = FieldsQuery(fields);
  } else if (queryOnly) {
    p.query = FieldsQuery(fields);
  } else if (!fields.empty()) {
    p.body = jsonfmt::Compact(FieldsBody(fields));
  }
  return p;
}

// The query is a parameter of its own because the page walk changes it from call to call while the
// rest of p stays the same.
client::HttpResponse SendOnce(Context& ctx, const Prepared& p, const client::Query& query) {
  client::Client& c = ctx.client();
  // Credentials go only to the configured platform, as for an address a
  // server named.
  auto req = c.NewRequest(p.method, client::AppendQuery(p.target, query), p.body,
                          client::NamedBy::kServer);
  if (!req) ErrorLine(ctx, req.error().message);
  // The caller's headers are appended below, not merged, so the default is set when they name no
  // content type; otherwise the request would carry two.
  if (p.body && client::FindHeader(p.headers, "Content-Type").empty()) {
    req->SetHeader("Content-Type", "application/json");
  }
  for (const auto& h : p.headers) req->headers.push_back(h);
  auto res = c.Send(*req);
  if (!res) ErrorLine(ctx, res.error().message);
  return std::move(*res);
}

// Server text for standard output: through the text filter on a terminal.
std::string ForOut(Context& ctx, std::string_view text) {
  return ctx.io.outTerminal ? utf8::TerminalSafe(text) : std::string(text);
}

void PrintHead(Context& ctx, const client::HttpResponse& res) {
  ctx.io.out << "HTTP " << res.status << "\n";
  for (const auto& [name, value] : res.headers) {
    ctx.io.out << ForOut(ctx, name) << ": " << ForOut(ctx, value) << "\n";
  }
  ctx.io.out << "\n";
}

void PrintBody(Context& ctx, const std::string& body) {
  // A filter needs JSON to work on, so an empty body stands in as null. This branch comes first,
  // so --jq applies to redirected output as well.
  if (ctx.jq) return PrintFiltered(ctx, body.empty() ? "null" : body);
  if (!ctx.io.outTerminal) {
    // The bytes as received, binary ones too: past the text sink.
    WriteRawToStdout(ctx, body);
    return;
  }
  // On a terminal, JSON is indented and other text is filtered and given a final line break if it
  // lacks one; an empty body prints nothing.
  if (auto v = jsonfmt::ParseOrdered(body)) {
    ctx.io.out << jsonfmt::Indent(*v) << "\n";
  } else if (!body.empty()) {
    ctx.io.out << utf8::TerminalSafe(body) << (body.ends_with('\n') ? "" : "\n");
  }
}

void PrintList(Context& ctx, const OrderedJson& list) {
  if (ctx.jq) return PrintFiltered(ctx, jsonfmt::Compact(list));
  ctx.io.out << (ctx.io.outTerminal ? jsonfmt::Indent(list) : jsonfmt::Compact(list)) << "\n";
}

// Falls back for a missing key and for a value that is not a positive number: size=abc and size=0
// both give the default, size=20 gives 20.
int QueryInt(const client::Query& q, const char* key, int otherwise) {
  auto it = q.find(key);
  if (it == q.end()) return otherwise;
  int v = std::atoi(it->second.c_str());
  return v > 0 ? v : otherwise;
}

// current/size pages through the one paged walk, their records joined.
void RunPaginated(const ApiOptions& o, Context& ctx, const Prepared& p) {
  transfer::PageLimits limits;
  // A "current" field sets where the walk starts: -F current=3 begins at page 3 and leaves out the
  // first two.
  limits.firstPage = QueryInt(p.query, "current", 1);
  limits.pageSize = QueryInt(p.query, "size", kDefaultPageSize);
  limits.maxPages = kMaxPages;
  // The joined list is held and printed whole: it gets the bound of one
  // reply held in memory.
  limits.maxBytes = ctx.client().replyLimits().body;
  OrderedJson all = OrderedJson::array();
  auto fetch = [&](int page) -> Result<OrderedJson> {
    // Works on a copy and overwrites both paging keys, so the page size sent is the one the walk
    // counts with, even when the field held something unusable. Other fields are repeated for each
    // page.
    client::Query q = p.query;
    q["current"] = std::to_string(page);
    q["size"] = std::to_string(limits.pageSize);
    client::HttpResponse res = SendOnce(ctx, p, q);
    if (o.include) PrintHead(ctx, res);
    client::Reply reply = client::InterpretReply(res);
    if (reply.error) return std::unexpected(*reply.error);
    auto data = jsonfmt::ParseOrdered(reply.response->data);
    // contains() must come before the [] access, which on a non-const object would add a missing
    // key as null.
    if (!data || !data->is_object() || !data->contains("records") ||
        !(*data)["records"].is_array()) {
      return Fail("分页失败: 第 " + std::to_string(page) + " 页的 data 中没有 records 列表");
    }
    return std::move(*data);
  };
  // Records are collected in all and printed after the walk succeeds, so a failing page leaves no
  // partial list on the output; heads printed for --include have gone out by then.
  auto walked = transfer::WalkPagesOf<OrderedJson>(
      "分页失败: ", fetch, [&](const OrderedJson& r) { all.push_back(r); }, limits);
  if (!walked) ErrorLine(ctx, walked.error().message);
  if (!o.silent) PrintList(ctx, all);
}

}  // namespace

void RunApi(const ApiOptions& o, Context& ctx) {
  ctx.RequireAuth();
  Prepared p = Prepare(o, ctx);
  if (o.paginate) return RunPaginated(o, ctx, p);
  client::HttpResponse res = SendOnce(ctx, p, p.query);
  if (o.include) PrintHead(ctx, res);
  // The body is printed before the reply is interpreted, so the content of an error reply is still
  // shown ahead of the error line.
  if (!o.silent) PrintBody(ctx, res.body);
  client::Reply reply = client::InterpretReply(res);
  if (reply.error) ErrorLine(ctx, reply.error->message);
}

}  // namespace kelbar::cmd::api

// `kelbar api <path>`: one request to the configured platform with kelbar's
// own credentials, proxy and reply rules, for scripts and for what no
// command covers yet.
#include <memory>

#include "cmd/api/request.h"
#include "cmd/api/run.h"
#include "cmd/engine/root.h"

namespace kelbar::cmd {

namespace {

// Registers the api command: it binds the flags to one shared options object and, when run, passes
// a copy of that object with the path to api::RunApi. Flags that may be repeated go through
// Repeated, which appends to a list where a plain string flag has a single target. The context is
// captured by reference and must outlive the command.
constexpr const char* kApiLong =
    R"(向平台发送一个请求，使用 kelbar 已保存的凭据、代理与回复规则。

路径以 / 开头时按原样发往配置的服务器，否则位于 /api/v1/webconsole/ 之下；
完整地址 (http:// 或 https://) 只有与配置的服务器同源时才附带凭据。

-f 添加文本字段，-F 添加带类型的字段 (整数、小数、true、false、null，
@文件 取文件内容)；GET 时字段组成查询参数，其他方法组成 JSON 请求体。
--input 发送文件 (- 为标准输入) 的原始内容作为请求体，此时字段进入查询参数。

在终端上回复以缩进的 JSON 打印，否则原样输出。HTTP 状态 >= 400、
回复信封表示失败或传输出错时，打印错误行并以状态 1 退出。)";

const std::vector<cli::Example>& ApiExamples() {
  static const std::vector<cli::Example> examples = {
      {"GET 一个接口，回复的 data 以 JSON 打印", "kelbar api study/mymodulelist"},
      {"POST 一个 JSON 请求体：-f 文本字段，-F 带类型的字段",
       "kelbar api -X POST events/badEvent/save/lung-ca -f patientIndex=P1 -f eventName=皮疹 -F "
       "grade=2"},
      {"逐页读取，记录合并为一个列表",
       "kelbar api pub/module/query --paginate -F size=50 --jq '.[].moduleTitle'"},
  };
  return examples;
}

// A flag that may be given more than once: every value is kept.
void Repeated(cli::Command& cmd, std::vector<std::string>* into, const std::string& name,
              const std::string& letter, const std::string& usage) {
  // String() wants a target to point at, though the values go to the list instead. The set handler
  // holds this pointer too, which keeps the target alive as long as the handler.
  auto scratch = std::make_shared<std::string>();
  cli::Flag& f = cmd.Flags().String(scratch.get(), name, letter, "", usage);
  // Replaces the flag's own setter, so -f a=1 -f b=2 leaves both texts in the list, in that order.
  f.set = [into, scratch](const std::string& v) -> std::optional<std::string> {
    into->push_back(v);
    return std::nullopt;
  };
}

}  // namespace

void RegisterApiCmd(cli::Command& root, Context& ctx) {
  // The flags hold raw pointers into this object. The run handler's copy of the shared pointer
  // keeps it alive after this function returns.
  auto o = std::make_shared<api::ApiOptions>();
  cli::Command& cmd = root.Add("api <path>", "发送一个带凭据的原始 API 请求");
  cmd.longDesc = kApiLong;
  cmd.examples = ApiExamples();
  cmd.args = cli::ExactArgs(1);
  cmd.Flags().String(&o->method, "method", "X", "",
                     "请求方法 (默认 GET，有字段或 --input 时 POST)");
  Repeated(cmd, &o->fields, "field", "f", "文本字段 key=value (可重复)");
  Repeated(cmd, &o->typed, "typed-field", "F", "带类型的字段 key=value，@文件 取其内容 (可重复)");
  cmd.Flags().String(&o->input, "input", "", "", "请求体文件 (- 为标准输入)");
  Repeated(cmd, &o->headers, "header", "H", "附加请求头 'Name: value' (可重复)");
  cmd.Flags().Bool(&o->include, "include", "i", false, "先打印状态行与回复头");
  cmd.Flags().Bool(&o->paginate, "paginate", "", false,
                   "按 current/size 逐页请求，直到 total/pages 表示结束，记录合并为一个列表");
  cmd.Flags().Bool(&o->silent, "silent", "", false, "不打印回复内容");
  cmd.run = [&ctx, o](cli::Command&, const std::vector<std::string>& args) {
    // Copy first, then empty the lists: they grow by appending, so a second run of the same
    // command would otherwise send the earlier fields again. This comes before RunApi, which may
    // end in an error.
    api::ApiOptions run = *o;
    run.path = args.at(0);
    o->fields.clear();
    o->typed.clear();
    o->headers.clear();
    api::RunApi(run, ctx);
  };
}

}  // namespace kelbar::cmd

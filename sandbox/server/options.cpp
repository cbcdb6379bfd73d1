/*
 * Turns the command-line arguments into an Options value that starts from the defaults, each
 * argument overwriting its own field, so a repeated option keeps its last value. ParseOptions
 * separates flags from values, Apply picks the field and its permitted range, and ParseInt and
 * ParseListen check the text. The first error ends parsing and is passed up unchanged, so a
 * half-filled Options is never returned. Whether the credentials were given is recorded here, not
 * judged against the host.
 */
#include "server/options.h"

#include <charconv>

#include "formats/wsi.h"
#include "strfmt.h"

namespace kelbar::sandbox {
namespace {

Result<std::int64_t> ParseInt(const std::string& flag, const std::string& text, std::int64_t min,
                              std::int64_t max) {
  std::int64_t v = 0;
  // from_chars accepts no leading space or plus sign and may stop early, so end must reach the end
  // of the text: "12x" is refused although 12 was read. Empty and overflowing text come back
  // through ec.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) {
    return Fail(Fmt("{} 需要 {} 到 {} 之间的整数, 收到 \"{}\"", flag, min, max, text));
  }
  return v;
}

// "host:port", "[v6]:port" or ":port".
Status ParseListen(const std::string& text, Options& o) {
  std::string host, port;
  // Brackets keep an IPv6 address's own colons apart from the port's. In "[::1]:8888" close is 4,
  // so the host is "::1" and the port text starts at index 6.
  if (text.starts_with("[")) {
    auto close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return Fail(Fmt("--listen 格式应为 HOST:PORT, 收到 \"{}\"", text));
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) {
      return Fail(Fmt("--listen 格式应为 HOST:PORT, 收到 \"{}\"", text));
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  // An empty port, as in "localhost:", fails here. Options is written only after this check, so a
  // bad port leaves the host untouched too.
  auto p = ParseInt("--listen", port, 0, 65535);
  if (!p) return std::unexpected(p.error());
  o.host = host.empty() ? "127.0.0.1" : host;
  o.port = static_cast<int>(*p);
  return {};
}

Status Apply(const std::string& flag, const std::string& value, Options& o) {
  if (flag == "--listen") return ParseListen(value, o);
  if (flag == "--state") {
    o.stateFile = value;
    return {};
  }
  if (flag == "--api-key" || flag == "--user" || flag == "--password") {
    if (value.empty()) return Fail(flag + " 不能为空");
    // The comma joins both assignments under the one if. The Given mark is set even when the value
    // equals the demo default.
    if (flag == "--api-key") o.apiKey = value, o.apiKeyGiven = true;
    if (flag == "--user") o.user = value;
    if (flag == "--password") o.password = value, o.passwordGiven = true;
    return {};
  }
  // Shared by the numeric options: a failed parse leaves its field alone and is reported once,
  // after the chain.
  Result<std::int64_t> n;
  if (flag == "--latency-ms") {
    n = ParseInt(flag, value, 0, 60000);
    if (n) o.latencyMs = static_cast<int>(*n);
  } else if (flag == "--seed") {
    n = ParseInt(flag, value, 0, INT64_MAX);
    if (n) o.seed = static_cast<std::uint64_t>(*n);
  } else if (flag == "--train-polls") {
    n = ParseInt(flag, value, 0, 1000);
    if (n) o.trainPolls = static_cast<int>(*n);
  } else if (flag == "--bulk-instances") {
    n = ParseInt(flag, value, 0, kMaxBulkInstances);
    if (n) o.bulkInstances = static_cast<int>(*n);
  } else if (flag == "--wsi-size") {
    // The 64-bit operand is needed because 1 << 40 would overflow an int.
    n = ParseInt(flag, value, kMinWsiSize, std::int64_t{1} << 40);
    if (n) o.wsiSize = *n;
  } else {
    return Fail(Fmt("未知选项: {}", flag));
  }
  if (!n) return std::unexpected(n.error());
  return {};
}

}  // namespace

Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Parsing goes on after help, so a later faulty argument still yields an error.
    if (a == "-h" || a == "--help") {
      o.help = true;
      continue;
    }
    if (a == "--quiet" || a == "-q") {
      o.quiet = true;
      continue;
    }
    std::string flag = a, value;
    // Splits at the first '=', so "--password=a=b" gives the value "a=b".
    if (auto eq = a.find('='); a.starts_with("--") && eq != std::string::npos) {
      flag = a.substr(0, eq);
      value = a.substr(eq + 1);
    } else if (a.starts_with("--")) {
      if (i + 1 >= args.size()) return Fail(Fmt("{} 缺少参数值", a));
      // The next argument is taken as the value even if it begins with a dash, and the increment
      // keeps the loop from reading it as a flag.
      value = args[++i];
    } else {
      return Fail(Fmt("无法识别的参数: {}", a));
    }
    if (auto st = Apply(flag, value, o); !st) return std::unexpected(st.error());
  }
  return o;
}

// Compares text without resolving names, and expects an IPv6 host without brackets, as ParseListen
// stores it.
bool IsLoopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// The defaults and limits are typed into this text by hand, so a change in Options or Apply must
// be repeated here; 8388608 is 8 << 20.
std::string UsageText() {
  return R"(用法: kelbar-sandbox [选项]

本地演示平台: 以合成数据提供与正式平台相同的 /api/v1/webconsole/ 接口。

选项:
  --listen HOST:PORT   监听地址 (默认 127.0.0.1:8888; 端口 0 表示任选空闲端口)
  --latency-ms N       每个应答额外延迟 N 毫秒 (默认 0)
  --seed N             合成数据的随机种子 (默认 1)
  --state FILE         保存新建患者的状态文件, 重启后仍然有效
  --wsi-size BYTES     每个病理全切片文件的大小 (默认 8388608)
  --train-polls N      训练与推理在 N 次状态查询后结束 (默认 3)
  --bulk-instances N   另加批量传输样例: 患者 PI900001 (lung-ca) 与影像数据集
                       DS-BULK, 各含 N 个 DICOM 实例 (默认 0: 不提供; 最多 1000000)
  --api-key KEY        演示 API Key (也可用环境变量 KELBAR_SANDBOX_API_KEY)
  --user NAME          演示用户名 (默认 demo)
  --password PW        演示用户密码 (也可用环境变量 KELBAR_SANDBOX_PASSWORD)
  -q, --quiet          不输出访问日志
  -h, --help           显示本帮助

监听非回环地址时必须自行指定 API Key 与密码。

演示凭据 (只在回环地址上有效):
  API Key              kb-sandbox-demo-key
                       kelbar --host http://127.0.0.1:8888 user login --key kb-sandbox-demo-key
  用户名与密码         demo / demo123 (科室 D001)
                       kelbar --host http://127.0.0.1:8888 user login-password -u demo -p demo123

样例数据 (种子 1):
  专病库               lung-ca, breast-ca, t2dm, stroke
  患者                 PI100001 … PI100036 (每个专病库 9 位; 如 kelbar patient find lung-ca -n 赵华)
  AI 任务              T20001 … T20008
  影像数据集           DS001 (--bulk-instances N 时另有 DS-BULK)
  课题与实验           PRJ-001; EXP-001, EXP-002, EXP-003
)";
}

}  // namespace kelbar::sandbox

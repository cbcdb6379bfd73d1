/*
 * Turns shard text into a checked index and count, and maps a series to a shard number by hashing
 * its codes. Explicit "I/N" text, the Slurm variables and the Kubernetes index all end in the same
 * range check, so a parsed Shard has 0 <= index < count <= kMaxShards. Nothing is shared between
 * calls: separate tasks agree on the split because they compute the same hash and take it modulo
 * the same count.
 */
#include "transfer/shard.h"

#include <charconv>

namespace kelbar::transfer {
namespace {

// A whole decimal number in [lo, hi], nothing else.
std::optional<long long> Number(std::string_view s, long long lo, long long hi) {
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit, so the end check refuses "3x"; a number too big for
  // long long shows up in ec.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) {
    return std::nullopt;
  }
  return v;
}

const char* const kUsage = "--shard 需要 I/N (0 ≤ I < N ≤ 10000)、auto 或 auto/N";

Result<Shard> Checked(long long index, long long count) {
  if (count < 1 || count > kMaxShards || index < 0 || index >= count) {
    return Fail(std::string(kUsage) + ", 得到 " + std::to_string(index) + "/" +
                std::to_string(count));
  }
  return Shard{static_cast<int>(index), static_cast<int>(count)};
}

// From a Slurm job array; nothing when the variables are not set.
std::optional<Result<Shard>> FromSlurm(const Env& env, std::optional<long long> wanted) {
  const std::string id = env.Get("SLURM_ARRAY_TASK_ID");
  // Nothing sends the caller on to Kubernetes; an error below ends the search.
  if (id.empty()) return std::nullopt;
  const std::string min = env.Get("SLURM_ARRAY_TASK_MIN");
  const std::string count = env.Get("SLURM_ARRAY_TASK_COUNT");
  auto i = Number(id, 0, 1'000'000'000);
  // A missing minimum counts as 0, while a missing count fails, since Number refuses empty text.
  auto m = Number(min.empty() ? "0" : min, 0, 1'000'000'000);
  auto n = Number(count, 1, 1'000'000'000);
  if (!i || !m || !n) {
    return Result<Shard>(
        Fail("--shard auto: SLURM_ARRAY_TASK_ID、SLURM_ARRAY_TASK_MIN、"
             "SLURM_ARRAY_TASK_COUNT 不是整数"));
  }
  // The N of auto/N is only a cross-check here; the array's own count is used.
  if (wanted && *wanted != *n) {
    return Result<Shard>(Fail("--shard auto/" + std::to_string(*wanted) +
                              ": SLURM_ARRAY_TASK_COUNT 为 " + std::to_string(*n)));
  }
  // Task 7 of an array with minimum 5 and count 4 becomes 2/4; an id below the minimum goes
  // negative and is refused.
  return Checked(*i - *m, *n);
}

}  // namespace

std::string Shard::TagFileName() const {
  return "kelbar-shard-" + std::to_string(index) + "-of-" + std::to_string(count) + ".sha256";
}

std::string Shard::Text() const { return std::to_string(index) + "/" + std::to_string(count); }

Result<Shard> ParseShard(std::string_view text, const Env& env) {
  if (text == "auto" || text.starts_with("auto/")) {
    std::optional<long long> wanted;
    // Longer than "auto" means "auto/", so the number starts at 5; a bare "auto/" leaves empty
    // text and fails.
    if (text.size() > 4) {
      wanted = Number(text.substr(5), 1, kMaxShards);
      if (!wanted) return Fail(kUsage);
    }
    if (auto slurm = FromSlurm(env, wanted)) return *slurm;
    const std::string k8s = env.Get("JOB_COMPLETION_INDEX");
    if (!k8s.empty()) {
      if (!wanted) {
        return Fail("--shard auto: 有 JOB_COMPLETION_INDEX 时需用 --shard auto/N 给出分片数");
      }
      auto i = Number(k8s, 0, 1'000'000'000);
      if (!i) return Fail("--shard auto: JOB_COMPLETION_INDEX 不是整数");
      return Checked(*i, *wanted);
    }
    return Fail(
        "--shard auto 需要 Slurm 作业数组的 SLURM_ARRAY_TASK_ID、SLURM_ARRAY_TASK_MIN、"
        "SLURM_ARRAY_TASK_COUNT，或 Kubernetes Indexed Job 的 JOB_COMPLETION_INDEX "
        "(配合 --shard auto/N)");
  }
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return Fail(kUsage);
  // "4/4" passes both bounds and is refused by Checked; "1/2/3" fails because "2/3" is no number.
  auto i = Number(text.substr(0, slash), 0, kMaxShards);
  auto n = Number(text.substr(slash + 1), 1, kMaxShards);
  if (!i || !n) return Fail(kUsage);
  return Checked(*i, *n);
}

std::uint64_t SeriesHash(std::string_view caseCode, std::string_view studyCode,
                         std::string_view seriesCode) {
  std::uint64_t h = 14695981039346656037ull;
  auto add = [&](std::string_view s) {
    // Unsigned, so a byte of 0x80 or more does not sign-extend into the upper bits of h.
    for (unsigned char ch : s) {
      h ^= ch;
      h *= 1099511628211ull;
    }
  };
  add(caseCode);
  // Without the separators "ab" + "c" and "a" + "bc" would hash alike.
  add("/");
  add(studyCode);
  add("/");
  add(seriesCode);
  return h;
}

int ShardOfSeries(std::string_view caseCode, std::string_view studyCode,
                  std::string_view seriesCode, int count) {
  // Also keeps a zero count away from the modulo.
  if (count <= 1) return 0;
  return static_cast<int>(SeriesHash(caseCode, studyCode, seriesCode) %
                          static_cast<std::uint64_t>(count));
}

}  // namespace kelbar::transfer

// One part of a dataset pull split across the tasks of a batch job: series
// go to shards by a fixed hash of their codes, so every instance of a series
// lands in one shard, the shards are disjoint and together the whole, and
// the split does not depend on the order in which a server lists anything.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/env.h"
#include "util/result.h"

namespace kelbar::transfer {

inline constexpr int kMaxShards = 10'000;

struct Shard {
  int index = 0;  // 0 <= index < count
  int count = 1;
  // "kelbar-shard-I-of-N.sha256": the tag file of this shard's part of a bag.
  std::string TagFileName() const;
  // "I/N".
  std::string Text() const;
};

// The shard of --shard: "I/N", "auto" (a Slurm job array:
// SLURM_ARRAY_TASK_ID - SLURM_ARRAY_TASK_MIN of SLURM_ARRAY_TASK_COUNT;
// else a Kubernetes Indexed Job's JOB_COMPLETION_INDEX, whose count must
// be given as "auto/N"), or "auto/N" (JOB_COMPLETION_INDEX of N, or a
// Slurm array of N tasks). Errors are the text of the error line.
Result<Shard> ParseShard(std::string_view text, const Env& env);

// FNV-1a (64 bit, offset basis 14695981039346656037, prime 1099511628211)
// over "<caseCode>/<studyCode>/<seriesCode>" (codes are plain names, so the
// text names one series).
std::uint64_t SeriesHash(std::string_view caseCode, std::string_view studyCode,
                         std::string_view seriesCode);

// The shard a series belongs to: SeriesHash modulo the count.
int ShardOfSeries(std::string_view caseCode, std::string_view studyCode,
                  std::string_view seriesCode, int count);

}  // namespace kelbar::transfer

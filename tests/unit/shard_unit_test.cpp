// The shard of --shard and the series hash that assigns series to shards,
// and the manifest path encoding of bags.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "transfer/bag.h"
#include "transfer/shard.h"

namespace kelbar::transfer {
namespace {

// Pins down how work is divided: which shard a run takes, from explicit text or from a batch
// system's variables, and which shard a series belongs to. The index counts from 0 and must stay
// below the count. The last test covers a separate matter, the path encoding in bag manifests.
TEST(ShardTest, ParsesTheGivenShard) {
  const MapEnv none;
  const std::map<std::string, std::string> ok = {
      {"0/1", "0/1"}, {"3/4", "3/4"}, {"9999/10000", "9999/10000"}, {"0/10000", "0/10000"}};
  for (const auto& [text, want] : ok) {
    auto s = ParseShard(text, none);
    ASSERT_TRUE(s) << text;
    EXPECT_EQ(s->Text(), want);
  }
  for (const char* bad : {"4/4", "-1/4", "0/0", "0/10001", "a/b", "1", "1/", "/3", "1/3x", " 1/3",
                          "auto/0", "auto/x"}) {
    EXPECT_FALSE(ParseShard(bad, none)) << bad;
  }
  EXPECT_EQ(ParseShard("2/7", none)->TagFileName(), "kelbar-shard-2-of-7.sha256");
}

TEST(ShardTest, AutoReadsSlurmThenKubernetes) {
  MapEnv slurm({{"SLURM_ARRAY_TASK_ID", "12"},
                {"SLURM_ARRAY_TASK_MIN", "10"},
                {"SLURM_ARRAY_TASK_COUNT", "4"}});
  // The array's ids start at 10, so task 12 has index 12 - 10 = 2.
  EXPECT_EQ(ParseShard("auto", slurm)->Text(), "2/4");
  EXPECT_EQ(ParseShard("auto/4", slurm)->Text(), "2/4");
  EXPECT_FALSE(ParseShard("auto/5", slurm));  // the array has 4 tasks
  MapEnv k8s(std::map<std::string, std::string>{{"JOB_COMPLETION_INDEX", "5"}});
  // The completion index comes without a count, so the text has to supply it; plain "auto" fails
  // below and the message must mention auto/N.
  EXPECT_EQ(ParseShard("auto/8", k8s)->Text(), "5/8");
  EXPECT_FALSE(ParseShard("auto/5", k8s));  // index 5 of 5
  auto noCount = ParseShard("auto", k8s);
  ASSERT_FALSE(noCount);
  EXPECT_NE(noCount.error().message.find("auto/N"), std::string::npos);
  auto nothing = ParseShard("auto", MapEnv{});
  ASSERT_FALSE(nothing);
  for (const char* var : {"SLURM_ARRAY_TASK_ID", "SLURM_ARRAY_TASK_MIN", "SLURM_ARRAY_TASK_COUNT",
                          "JOB_COMPLETION_INDEX"}) {
    EXPECT_NE(nothing.error().message.find(var), std::string::npos) << var;
  }
}

TEST(ShardTest, SeriesHashIsFnv1aOfTheCodes) {
  // Computed apart from the program (FNV-1a, 64 bit, of "case/study/series").
  EXPECT_EQ(SeriesHash("C1", "ST1", "SE1"), 5998173036181562128ull);
  EXPECT_EQ(SeriesHash("C1", "ST1", "SE2"), 5998176334716446761ull);
  EXPECT_EQ(SeriesHash("C001", "C001-ST1", "C001-ST1-SE1"), 2518834550500352531ull);
  // The expected shard equals the hash modulo the count: 5998173036181562128 leaves 0 for 4, and
  // the next hash leaves 6 for 7.
  EXPECT_EQ(ShardOfSeries("C1", "ST1", "SE1", 4), 0);
  EXPECT_EQ(ShardOfSeries("C1", "ST1", "SE2", 7), 6);
  EXPECT_EQ(ShardOfSeries("C001", "C001-ST1", "C001-ST1-SE1", 4), 3);
  EXPECT_EQ(ShardOfSeries("C1", "ST1", "SE2", 1), 0);
  // The codes are kept apart: moving a character between them moves the series.
  EXPECT_NE(SeriesHash("C1", "ST1", "SE1"), SeriesHash("C1S", "T1", "SE1"));
}

TEST(BagPathTest, ManifestPathsEncodeNewlinesAndPercent) {
  // The percent sign is encoded as well, so a name that really contains %0A does not come back as
  // a newline.
  EXPECT_EQ(EncodeManifestPath("data/a%b\nc\rd.dcm"), "data/a%25b%0Ac%0Dd.dcm");
  EXPECT_EQ(DecodeManifestPath("data/a%25b%0Ac%0Dd.dcm"), "data/a%b\nc\rd.dcm");
  EXPECT_EQ(DecodeManifestPath("data/100%"), "data/100%");
  // Only the codes for percent, LF and CR are decoded; a general percent decoder would turn this
  // into data/A.
  EXPECT_EQ(DecodeManifestPath("data/%41"), "data/%41");
}

}  // namespace
}  // namespace kelbar::transfer

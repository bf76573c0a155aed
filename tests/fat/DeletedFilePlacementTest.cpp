// Placement of deleted files whose chains were cleared, as tables of
// free clusters, first clusters and sizes, and of where their content lies.
#include "fat/DeletedFilePlacement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarnwick {
namespace {

// Runs as "first-last" cluster numbers (not counted from 2), joined by ",".
std::string Text(const PlacedFile& f) {
  if (!f.placed) return "-";
  std::string out;
  for (const DataRun& r : f.runs) {
    if (!out.empty()) out += ",";
    out += std::to_string(r.start + 2) + "-" + std::to_string(r.start + 2 + r.length - 1);
  }
  return out;
}

struct Case {
  const char* what;
  std::vector<int> passedOver;  // all-ones entries of the table
  std::vector<DeletedFileToPlace> files;
  std::vector<std::uint32_t> otherStarts;
  std::vector<DataRun> held;  // (cluster - 2, length)
  std::vector<std::string> expected;
};

TEST(DeletedFilePlacement, Table) {
  const std::vector<Case> cases = {
      {"contiguous files stay where their first cluster says", {}, {{2, 1}, {3, 4}, {7, 2}}, {}, {}, {"2-2", "3-6", "7-8"}},
      // The layout of the public undelete test: frag1 = 7,9; frag2 = 8,10,17,18;
      // folders at 11 and 14, mult2 at 12-13, frag3 = 15,19, a live file at 16.
      {"files written in turns",
       {},
       {{2, 1}, {3, 4}, {7, 2}, {8, 4}, {12, 2}, {15, 2}},
       {11, 14, 16},
       {{9, 1}, {12, 1}, {14, 1}},
       {"2-2", "3-6", "7-7,9-9", "8-8,10-10,17-18", "12-13", "15-15,19-19"}},
      {"an all-ones cluster is passed over", {5}, {{4, 3}}, {}, {}, {"4-4,6-7"}},
      {"clusters a live file holds are passed over", {}, {{4, 2}, {10, 1}}, {5}, {{3, 3}}, {"4-4,8-8", "10-10"}},
      {"a piece placed first is not taken again", {}, {{4, 2}, {5, 3}}, {}, {}, {"4-4,8-8", "5-7"}},
      {"a cluster another entry begins is passed over", {}, {{4, 3}}, {5}, {}, {"4-4,6-7"}},
      {"two entries with one first cluster are left alone", {}, {{4, 2}, {4, 1}}, {}, {}, {"-", "-"}},
      {"a first cluster that is held is left alone", {}, {{4, 2}}, {}, {{2, 1}}, {"-"}},
      {"too few clusters left", {}, {{30, 4}}, {32}, {}, {"-"}},
      {"a first cluster beyond the volume", {}, {{40, 1}, {1, 1}}, {}, {}, {"-", "-"}},
  };
  for (const Case& c : cases) {
    ClusterPlacementInput input;
    input.clusterCount = 31;  // clusters 2..32
    input.passedOver = [&](std::uint32_t cluster) {
      return std::find(c.passedOver.begin(), c.passedOver.end(), static_cast<int>(cluster)) != c.passedOver.end();
    };
    input.files = c.files;
    input.otherStarts = c.otherStarts;
    input.held = c.held;
    const std::vector<PlacedFile> placed = PlaceDeletedFiles(input);
    ASSERT_EQ(placed.size(), c.expected.size()) << c.what;
    for (std::size_t n = 0; n < placed.size(); ++n) EXPECT_EQ(Text(placed[n]), c.expected[n]) << c.what << ", file " << n;
  }
}

// A content check that knows where each file truly lies, and sees a wrong
// cluster only `delay` clusters after it (as a decoder sees a fault a little
// after the bytes that hold it). A file without truth is not judged.
class KnownContent final : public PlacementContentCheck {
 public:
  KnownContent(std::vector<std::vector<std::uint64_t>> truth, std::size_t delay)
      : truth_(std::move(truth)), delay_(delay) {}
  bool Begin(std::size_t file, std::uint64_t firstCluster) override {
    file_ = file;
    taken_ = {firstCluster};
    return !truth_[file].empty();
  }
  bool Append(std::uint64_t cluster) override {
    taken_.push_back(cluster);
    const std::vector<std::uint64_t>& truth = truth_[file_];
    // The first wrong cluster, if any, must be seen by now.
    for (std::size_t n = 0; n < taken_.size(); ++n)
      if ((n >= truth.size() || taken_[n] != truth[n]) && n + delay_ < taken_.size()) {
        taken_.pop_back();
        return false;
      }
    return true;
  }
  bool EndFits(std::size_t file, std::uint64_t, std::uint64_t lastCluster) override {
    return truth_[file].empty() || truth_[file].back() == lastCluster;
  }
  void Drop() override { taken_.pop_back(); }
  bool Whole() override { return taken_ == truth_[file_]; }

 private:
  std::vector<std::vector<std::uint64_t>> truth_;
  std::size_t delay_;
  std::size_t file_ = 0;
  std::vector<std::uint64_t> taken_;
};

struct JudgedCase {
  const char* what;
  std::vector<DeletedFileToPlace> files;
  std::vector<std::vector<std::uint64_t>> truth;  // empty: not judged
  std::size_t delay;
  std::vector<std::string> expected;
};

TEST(DeletedFilePlacement, ContentGuidesTheClustersTaken) {
  const std::vector<JudgedCase> cases = {
      {"two files in turns, two clusters each", {{2, 4}, {4, 4}}, {{2, 3, 6, 7}, {4, 5, 8, 9}}, 0,
       {"2-3,6-7", "4-5,8-9"}},
      {"the same, a fault seen one cluster late", {{2, 4}, {4, 4}}, {{2, 3, 6, 7}, {4, 5, 8, 9}}, 1,
       {"2-3,6-7", "4-5,8-9"}},
      {"the same, a fault seen two clusters late", {{2, 5}, {4, 4}}, {{2, 3, 6, 7, 10}, {4, 5, 8, 9}}, 2,
       {"2-3,6-7,10-10", "4-5,8-9"}},
      {"a file around the cluster of a file no entry names", {{2, 3}}, {{2, 3, 5}}, 0, {"2-3,5-5"}},
      {"content that fits no clusters: placed by structure", {{2, 3}}, {{2, 3, 40}}, 0, {"2-4"}},
      {"files judged take their clusters first", {{2, 2}, {3, 2}}, {{}, {3, 5}}, 0, {"2-2,4-4", "3-3,5-5"}},
  };
  for (const JudgedCase& c : cases) {
    KnownContent check(c.truth, c.delay);
    ClusterPlacementInput input;
    input.clusterCount = 31;  // clusters 2..32
    input.files = c.files;
    input.check = &check;
    const std::vector<PlacedFile> placed = PlaceDeletedFiles(input);
    ASSERT_EQ(placed.size(), c.expected.size()) << c.what;
    for (std::size_t n = 0; n < placed.size(); ++n) EXPECT_EQ(Text(placed[n]), c.expected[n]) << c.what << ", file " << n;
  }
}

}  // namespace
}  // namespace tarnwick

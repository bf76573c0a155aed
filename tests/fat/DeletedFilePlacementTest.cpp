// Placement of deleted files whose chains were cleared, as tables of
// free clusters, first clusters and sizes.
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

}  // namespace
}  // namespace tarnwick

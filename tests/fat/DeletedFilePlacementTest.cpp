// Placement of deleted files whose chains were cleared, as tables of
// free clusters, first clusters and sizes.
#include "fat/DeletedFilePlacement.h"

#include <gtest/gtest.h>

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
  std::vector<int> used;  // clusters not free in the table
  std::vector<DeletedFileToPlace> files;
  std::vector<std::uint32_t> otherStarts;
  std::vector<std::uint32_t> held;
  std::vector<std::string> expected;
};

TEST(DeletedFilePlacement, Table) {
  const std::vector<Case> cases = {
      {"contiguous files stay where their first cluster says", {}, {{2, 1}, {3, 4}, {7, 2}}, {}, {}, {"2-2", "3-6", "7-8"}},
      // The layout of the public undelete test: frag1 = 7,9; frag2 = 8,10,17,18;
      // folders at 11 and 14, mult2 at 12-13, frag3 = 15,19, a live file at 16.
      {"files written in turns",
       {16},
       {{2, 1}, {3, 4}, {7, 2}, {8, 4}, {12, 2}, {15, 2}},
       {11, 14, 16},
       {11, 14},
       {"2-2", "3-6", "7-7,9-9", "8-8,10-10,17-18", "12-13", "15-15,19-19"}},
      {"an allocated cluster is passed over", {5}, {{4, 3}}, {}, {}, {"4-4,6-7"}},
      {"a cluster another entry begins is passed over", {}, {{4, 3}}, {5}, {}, {"4-4,6-7"}},
      {"two entries with one first cluster are left alone", {}, {{4, 2}, {4, 1}}, {}, {}, {"-", "-"}},
      {"a first cluster that is in use is left alone", {4}, {{4, 2}}, {}, {}, {"-"}},
      {"too few clusters left", {}, {{30, 4}}, {32}, {}, {"-"}},
      {"a first cluster beyond the volume", {}, {{40, 1}, {1, 1}}, {}, {}, {"-", "-"}},
  };
  for (const Case& c : cases) {
    ClusterPlacementInput input;
    input.free.assign(31, true);  // clusters 2..32
    for (const int u : c.used) input.free[u - 2] = false;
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

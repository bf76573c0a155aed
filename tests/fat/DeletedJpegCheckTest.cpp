// The content check of deleted photographs on pictures made by ImageMagick
// at test time, cut into clusters of a volume held in memory: a photo's own
// clusters in order make it whole; a cluster of another photo of the same
// picture (the same tables) or of zeros does not continue it; a one-piece
// guess ends where the end marker ends, also when the marker straddles two
// clusters.
#include "fat/DeletedJpegCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Photo(const test::TempDir& dir, const std::string& name, const std::string& crop) {
  const auto path = dir / name;
  const test::CommandResult made = test::RunCommand({"convert", "-seed", "5", "-size", "640x480", "plasma:fractal",
                                                     "-crop", crop, "+repage", "-quality", "90", path.string()});
  EXPECT_EQ(made.exitCode, 0) << "ImageMagick's convert (scripts/setup installs it): " << made.err;
  const std::string bytes = test::ReadFile(path);
  return Bytes(bytes.begin(), bytes.end());
}

// Clusters of clusterBytes from cluster 2 on, each file's in turn.
struct Volume {
  std::size_t clusterBytes;
  std::vector<Bytes> clusters;
  // Appends the file's clusters; answers the number of its first.
  std::uint64_t Add(const Bytes& file) {
    const std::uint64_t first = clusters.size() + 2;
    for (std::size_t at = 0; at < file.size(); at += clusterBytes) {
      Bytes c(file.begin() + static_cast<std::ptrdiff_t>(at),
              file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + clusterBytes)));
      c.resize(clusterBytes, 0);
      clusters.push_back(std::move(c));
    }
    return first;
  }
  ClusterBytesReader Reader() const {
    return [this](std::uint64_t cluster, Bytes& out) {
      if (cluster < 2 || cluster - 2 >= clusters.size()) return false;
      out.insert(out.end(), clusters[cluster - 2].begin(), clusters[cluster - 2].end());
      return true;
    };
  }
};

// Feeds the clusters after the first; answers whether all were taken and
// the file is then whole.
bool Takes(DeletedJpegCheck& check, const std::vector<std::uint64_t>& clusters) {
  for (const std::uint64_t c : clusters)
    if (!check.Append(c)) return false;
  return check.Whole();
}

TEST(DeletedJpegCheck, JudgesClustersByThePhotosDecode) {
  test::TempDir dir;
  const Bytes a = Photo(dir, "a.jpg", "400x300+10+20");
  const Bytes b = Photo(dir, "b.jpg", "400x300+200+150");
  ASSERT_GT(a.size(), 8u * 4096);
  Volume volume{4096, {}};
  const std::uint64_t firstA = volume.Add(a);
  const std::uint64_t firstB = volume.Add(b);
  const std::uint64_t clustersA = firstB - firstA;
  const std::uint64_t zeros = volume.Add(Bytes(4096, 0));
  const std::uint64_t text = volume.Add(Bytes(4096, 'x'));
  DeletedJpegCheck check(volume.Reader(), 4096, {{a.size(), true}, {b.size(), true}, {4096, true}});

  std::vector<std::uint64_t> own;
  for (std::uint64_t c = firstA + 1; c < firstB; ++c) own.push_back(c);
  EXPECT_TRUE(check.EndFits(0, firstA, firstA + clustersA - 1));
  EXPECT_FALSE(check.EndFits(0, firstA, firstA + clustersA - 2));
  ASSERT_TRUE(check.Begin(0, firstA));
  EXPECT_TRUE(Takes(check, own));

  // A cluster of b, of zeros or of text in the middle of a.
  for (const std::uint64_t foreign : {firstB + 4, zeros, text}) {
    std::vector<std::uint64_t> spliced = own;
    spliced[4] = foreign;
    ASSERT_TRUE(check.Begin(0, firstA));
    EXPECT_FALSE(Takes(check, spliced)) << foreign;
  }
  // A cluster refused or given back leaves the decode where it was.
  for (const std::uint64_t foreign : {text, firstB + 4}) {
    ASSERT_TRUE(check.Begin(0, firstA));
    for (std::size_t n = 0; n < 4; ++n) ASSERT_TRUE(check.Append(own[n]));
    if (check.Append(foreign)) check.Drop();
    EXPECT_TRUE(Takes(check, std::vector<std::uint64_t>(own.begin() + 4, own.end()))) << foreign;
  }

  // Not a photograph: not judged.
  EXPECT_FALSE(check.Begin(2, zeros));
}

TEST(DeletedJpegCheck, TheEndMarkerMayStraddleTwoClusters) {
  test::TempDir dir;
  const Bytes a = Photo(dir, "a.jpg", "200x150+30+30");
  // Clusters one byte short of the photo: the second holds its last byte.
  Volume volume{a.size() - 1, {}};
  const std::uint64_t first = volume.Add(a);
  DeletedJpegCheck check(volume.Reader(), a.size() - 1, {{a.size(), true}, {a.size(), false}});
  EXPECT_TRUE(check.EndFits(0, first, first + 1));
  EXPECT_FALSE(check.EndFits(0, first, first));
  // A file whose name does not say JPEG is not judged by its end.
  EXPECT_TRUE(check.EndFits(1, first + 1, first + 1));
  ASSERT_TRUE(check.Begin(0, first));
  EXPECT_TRUE(Takes(check, {first + 1}));
}

}  // namespace
}  // namespace tarnwick

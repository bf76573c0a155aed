// The layout of HEIC photos: files written by heif-enc (one picture, and
// grids joined from heif-enc tiles), and every cut and every changed byte
// of a grid, which give no layout or one whose data lie inside the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "raw/HeifLayout.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

std::string FixtureBytes(const std::string& name) {
  return test::ReadFile(std::filesystem::path(TARNWICK_FIXTURES_DIR) / name);
}

std::optional<HeifLayout> LayoutOf(const std::string& bytes, std::size_t size) {
  return FindHeifLayout(ByteView(bytes.data(), std::min(size, bytes.size())));
}

// What any layout promises: its tiles fill the grid, cover the picture,
// and their data lie inside the bytes it came from.
void ExpectSound(const HeifLayout& l, std::size_t size, const std::string& what) {
  ASSERT_EQ(l.tiles.size(), static_cast<std::size_t>(l.rows) * l.columns) << what;
  EXPECT_GE(static_cast<std::uint64_t>(l.tileWidth) * l.columns, l.width) << what;
  EXPECT_GE(static_cast<std::uint64_t>(l.tileHeight) * l.rows, l.height) << what;
  EXPECT_LE(static_cast<std::uint64_t>(l.width) * l.height, kMaxHeifLayoutPixels) << what;
  for (const HeifTile& t : l.tiles) {
    ASSERT_LT(t.config, l.configs.size()) << what;
    ASSERT_FALSE(t.extents.empty()) << what;
    for (const HeifExtent& e : t.extents) EXPECT_TRUE(e.offset <= size && e.length <= size - e.offset) << what;
  }
}

TEST(HeifLayout, FilesOfHeifEncAndGridsOfItsTiles) {
  struct Case {
    const char* fixture;
    bool found;
    std::uint32_t width, height, rows, columns, tileWidth, tileHeight;
    std::size_t transforms;
  } cases[] = {
      {"heif/single.heic", true, 176, 120, 1, 1, 176, 120, 0},
      {"heif/grid.heic", true, 176, 120, 2, 3, 64, 64, 0},
      {"heif/grid-turned.heic", true, 176, 120, 2, 3, 64, 64, 2},
      {"modern/photo.heic", true, 160, 120, 1, 1, 160, 120, 0},  // the primary beside its thumbnail
      {"modern/photo.avif", false, 0, 0, 0, 0, 0, 0, 0},  // AV1: for the general decoder
      {"heif/alpha.heic", false, 0, 0, 0, 0, 0, 0, 0},    // an alpha plane to blend: the same
      {"modern/minolta-head.mrw", false, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const std::string bytes = FixtureBytes(c.fixture);
    ASSERT_FALSE(bytes.empty()) << c.fixture;
    const std::optional<HeifLayout> l = LayoutOf(bytes, bytes.size());
    ASSERT_EQ(l.has_value(), c.found) << c.fixture;
    if (!l) continue;
    ExpectSound(*l, bytes.size(), c.fixture);
    EXPECT_EQ(l->width, c.width) << c.fixture;
    EXPECT_EQ(l->height, c.height) << c.fixture;
    EXPECT_EQ(l->rows, c.rows) << c.fixture;
    EXPECT_EQ(l->columns, c.columns) << c.fixture;
    EXPECT_EQ(l->tileWidth, c.tileWidth) << c.fixture;
    EXPECT_EQ(l->tileHeight, c.tileHeight) << c.fixture;
    EXPECT_EQ(l->transforms.size(), c.transforms) << c.fixture;
    // The tiles of one encoder share one configuration, as phones' do.
    EXPECT_EQ(l->configs.size(), 1u) << c.fixture;
  }
  // Turned a quarter anticlockwise, then top and bottom swapped.
  const std::optional<HeifLayout> turned = LayoutOf(FixtureBytes("heif/grid-turned.heic"), SIZE_MAX);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->transforms[0].kind, HeifTransform::kRotate);
  EXPECT_EQ(turned->transforms[0].value, 1);
  EXPECT_EQ(turned->transforms[1].kind, HeifTransform::kMirror);
  EXPECT_EQ(turned->transforms[1].value, 0);
}

TEST(HeifLayout, CutsAndChangedBytesGiveNothingOrASoundLayout) {
  const std::string grid = FixtureBytes("heif/grid.heic");
  ASSERT_FALSE(grid.empty());
  int found = 0;
  for (std::size_t size = 0; size < grid.size(); ++size) {
    const std::optional<HeifLayout> l = LayoutOf(grid, size);
    if (l) ExpectSound(*l, size, "cut at " + std::to_string(size));
    found += l ? 1 : 0;
  }
  // The tiles' data come last: a file cut inside them has no layout.
  EXPECT_EQ(found, 0);
  for (std::size_t at = 0; at < grid.size(); ++at) {
    for (const std::uint8_t flip : {std::uint8_t{0xFF}, std::uint8_t{0x01}, std::uint8_t{0x80}}) {
      std::string changed = grid;
      changed[at] = static_cast<char>(changed[at] ^ flip);
      if (const std::optional<HeifLayout> l = LayoutOf(changed, changed.size()))
        ExpectSound(*l, changed.size(), "byte " + std::to_string(at));
    }
  }
  // Named damage: each gives no layout.
  struct Damage {
    const char* what;
    std::string from, to;
  } damages[] = {
      {"a tile that is not HEVC", std::string("\0\0hvc1", 6), std::string("\0\0av01", 6)},
      {"no grid item", "grid", "grix"},
      {"no tile sizes", "ispe", "ispf"},
      {"no decoder configuration", "hvcC", "hvcD"},
  };
  for (const Damage& d : damages) {
    std::string changed = grid;
    const std::size_t at = changed.find(d.from);
    ASSERT_NE(at, std::string::npos) << d.what;
    changed.replace(at, d.from.size(), d.to);
    EXPECT_FALSE(LayoutOf(changed, changed.size())) << d.what;
  }
}

}  // namespace
}  // namespace tarnwick

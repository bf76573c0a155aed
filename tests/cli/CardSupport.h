// Memory cards for the media tests: files planted on a FAT32 card
// (mkfs.fat + mtools), quick-formatted, and carved back by `recover` in
// media mode.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace tarnwick::test {

inline std::string Sha256(const std::filesystem::path& file) {
  return RunCommand({"sha256sum", file.string()}).out.substr(0, 64);
}

// Plants the files on a quick-formatted FAT32 card of size (truncate's
// notation) in dir and recovers it in media mode into dir/out; answers the
// digests of the files that came back. The card is removed afterwards.
inline std::set<std::string> RecoveredFromCard(const TempDir& dir, const std::vector<std::filesystem::path>& files,
                                               const std::string& size = "64M") {
  const std::string img = (dir / "card.img").string();
  EXPECT_EQ(MakeFormattedCard(img, files, size), "");
  const std::filesystem::path dest = dir / "out";
  const CommandResult r =
      RunCommand({TARNWICK_CLI_PATH, "--quiet", "--log", (dir / "log").string(), "recover", img, dest.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::set<std::string> recovered;
  if (std::filesystem::exists(dest))
    for (const auto& f : std::filesystem::recursive_directory_iterator(dest))
      if (f.is_regular_file()) recovered.insert(Sha256(f.path()));
  std::filesystem::remove(img);
  return recovered;
}

}  // namespace tarnwick::test

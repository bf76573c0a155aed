// Memory cards for the media tests: files planted on a FAT32 card
// (mkfs.fat + mtools), quick-formatted, and carved back by `recover` in
// media mode.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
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

// When each photo was taken, as exiftool reads it from the original: the
// original's DateTimeOriginal, else its DateTime ("ModifyDate"), as
// "YYYY-MM-DDThh:mm:ss"; no entry for a photo that has neither. Keyed by the
// photo's SHA-256.
inline std::map<std::string, std::string> TakenTimes(const std::vector<std::filesystem::path>& photos) {
  std::map<std::string, std::string> taken;
  for (const std::filesystem::path& photo : photos) {
    const CommandResult r =
        RunCommand({"exiftool", "-q", "-T", "-EXIF:DateTimeOriginal", "-EXIF:ModifyDate", photo.string()});
    std::istringstream fields(r.out);
    std::string original, modify;
    std::getline(fields, original, '\t');
    std::getline(fields, modify, '\n');
    std::string t = original != "-" ? original : modify;
    if (t.size() < 19 || t == "-") continue;
    t = t.substr(0, 19);
    t[4] = '-';
    t[7] = '-';
    t[10] = 'T';
    taken[Sha256(photo)] = t;
  }
  return taken;
}

// The first of the given exiftool tags ("-EXIF:DateTimeOriginal", ...)
// that holds a date and time in file, as "YYYY-MM-DDThh:mm:ss" (a zone
// after it left off); empty when none does.
inline std::string FirstExiftoolTime(const std::filesystem::path& file, const std::vector<std::string>& tags) {
  std::vector<std::string> argv = {"exiftool", "-q", "-T"};
  argv.insert(argv.end(), tags.begin(), tags.end());
  argv.push_back(file.string());
  std::istringstream fields(RunCommand(argv).out);
  for (std::string field; std::getline(fields, field, '\t');) {
    if (field.size() < 19 || field == "-") continue;
    std::string t = field.substr(0, 19);
    t[4] = '-';
    t[7] = '-';
    t[10] = 'T';
    return t;
  }
  return {};
}

// "YYYY-MM-DDThh:mm:ss" read as UTC, as seconds since 1970.
inline std::int64_t UtcSeconds(const std::string& t) {
  std::tm tm{};
  tm.tm_year = std::stoi(t.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(t.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(t.substr(8, 2));
  tm.tm_hour = std::stoi(t.substr(11, 2));
  tm.tm_min = std::stoi(t.substr(14, 2));
  tm.tm_sec = std::stoi(t.substr(17, 2));
  return static_cast<std::int64_t>(timegm(&tm));
}

inline void CollectTaken(const nlohmann::json& node, std::map<std::string, std::string>& out) {
  if (node.contains("taken")) out[node["name"].get<std::string>()] = node["taken"].get<std::string>();
  for (const auto& child : node["children"]) CollectTaken(child, out);
}

}  // namespace tarnwick::test

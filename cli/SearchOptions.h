// The criteria of the "Search files" dialog as options of scan and recover:
// --name, --extensions, --modified/created/accessed/taken-after/-before,
// --smaller-than, --bigger-than, --case-sensitive, --include-encrypted.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <unordered_set>

#include "cli/Cli.h"
#include "results/NameSearch.h"

namespace tarnwick::cli {

struct SearchOptions {
  std::string name;
  std::string extensions;
  std::string dates[8];  // modified, created, accessed, taken; each after, before
  std::string smallerThan;
  std::string biggerThan;
  bool caseSensitive = false;
  bool includeEncrypted = false;
  // The options as CLI11 parsed them, to tell which were given.
  std::vector<CLI::Option*> options;
  CLI::Option* extensionsOption = nullptr;
  CLI::Option* dateOptions[8] = {};
  CLI::Option* smallerOption = nullptr;
  CLI::Option* biggerOption = nullptr;

  bool Given() const;
};
void AddSearchOptions(CLI::App& sub, SearchOptions& options);

// Builds the criteria the options give (flags as the dialog sets them).
// False, with "tarnwick-cli: MESSAGE" printed, for a bad criterion.
bool MakeSearchCriteria(const Context& ctx, const SearchOptions& options, SearchCriteria& criteria);

// A DATE (YYYY-MM-DD, local time) as the first and the last 100-ns tick of
// that day. False for anything that is not a date of the calendar.
bool LocalDayBounds(const std::string& text, FileTime& first, FileTime& last);
// The same day as a photo's capture time stores it: the wall-clock day
// without a time zone.
bool StoredDayBounds(const std::string& text, FileTime& first, FileTime& last);

// The found files and every folder above them: what a filtered listing shows.
std::unordered_set<const CFileNode*> NodesLeadingTo(const std::vector<CFileNode*>& files);

}  // namespace tarnwick::cli

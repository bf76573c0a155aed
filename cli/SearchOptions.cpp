#include "cli/SearchOptions.h"

#include <ctime>
#include <limits>

#include "core/Text.h"
#include "scan/FileNode.h"

namespace tarnwick::cli {

namespace {

constexpr const char* kDateOptions[8] = {"--modified-after", "--modified-before", "--created-after",
                                         "--created-before", "--accessed-after",  "--accessed-before",
                                         "--taken-after",    "--taken-before"};
constexpr int kDateKinds[4] = {kDateModified, kDateCreated, kDateAccessed, kDateTaken};

bool IsDigits(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i)
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  return true;
}

// Seconds since 1970 to 100-ns ticks since 1601.
bool ToFileTime(std::time_t t, FileTime& out) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  const std::int64_t seconds = static_cast<std::int64_t>(t) + kSecondsFrom1601To1970;
  if (seconds < 0) return false;
  out = static_cast<FileTime>(seconds) * 10'000'000u;
  return true;
}

// A size in kilobytes (0 to the dialog's largest) as bytes.
bool ParseKilobytes(const Context& ctx, const char* option, const std::string& text, std::uint64_t& bytes) {
  if (text.size() > 1 && text[0] == '-') {
    PrintError(ctx, std::string(option) + ": '" + text + "' is a negative size; give kilobytes from 0 to " +
                        std::to_string(kMaxSearchSizeKilobytes));
    return false;
  }
  if (text.empty() || text.size() > 10 || !IsDigits(text, 0, text.size()) ||
      std::stoull(text) > kMaxSearchSizeKilobytes) {
    PrintError(ctx, std::string(option) + ": '" + text + "' is not a size; give kilobytes from 0 to " +
                        std::to_string(kMaxSearchSizeKilobytes));
    return false;
  }
  bytes = std::stoull(text) * 1024u;
  return true;
}

bool Given(const CLI::Option* option) { return option != nullptr && option->count() > 0; }

}  // namespace

bool SearchOptions::Given() const {
  for (const CLI::Option* o : options)
    if (o->count() > 0) return true;
  return false;
}

void AddSearchOptions(CLI::App& sub, SearchOptions& o) {
  const char* group = "Search criteria";
  auto add = [&](CLI::Option* option) {
    o.options.push_back(option->group(group));
    return option;
  };
  add(sub.add_option("--name", o.name, "Only files whose name holds TEXT (wildcards * and ?)"));
  o.extensionsOption = add(sub.add_option("--extensions", o.extensions, "Only files of these masks: \"*.jpg;*.png\""));
  const char* what[8] = {"Only files modified on or after DATE (YYYY-MM-DD)", "Only files modified on or before DATE",
                         "Only files created on or after DATE",           "Only files created on or before DATE",
                         "Only files accessed on or after DATE",          "Only files accessed on or before DATE",
                         "Only photos taken on or after DATE",            "Only photos taken on or before DATE"};
  for (int i = 0; i < 8; ++i) o.dateOptions[i] = add(sub.add_option(kDateOptions[i], o.dates[i], what[i]));
  o.smallerOption = add(sub.add_option("--smaller-than", o.smallerThan, "Only files of at most KB kilobytes"));
  o.biggerOption = add(sub.add_option("--bigger-than", o.biggerThan, "Only files of at least KB kilobytes"));
  add(sub.add_flag("--case-sensitive", o.caseSensitive, "Letter case counts in --name (leaves encrypted files out)"));
  add(sub.add_flag("--include-encrypted", o.includeEncrypted, "Keep encrypted files with --case-sensitive"));
}

bool LocalDayBounds(const std::string& text, FileTime& first, FileTime& last) {
  if (text.size() != 10 || !IsDigits(text, 0, 4) || text[4] != '-' || !IsDigits(text, 5, 2) || text[7] != '-' ||
      !IsDigits(text, 8, 2))
    return false;
  const int year = std::stoi(text.substr(0, 4));
  const int month = std::stoi(text.substr(5, 2));
  const int day = std::stoi(text.substr(8, 2));
  if (year < 1601 || month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;

  auto midnight = [&](int dayOfMonth, FileTime& out) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = dayOfMonth;  // mktime carries an overflow into the next month
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t != static_cast<std::time_t>(-1) && ToFileTime(t, out);
  };
  FileTime next = 0;
  if (!midnight(day, first) || !midnight(day + 1, next) || next <= first) return false;
  last = next - 1;
  return true;
}

bool StoredDayBounds(const std::string& text, FileTime& first, FileTime& last) {
  if (text.size() != 10 || !IsDigits(text, 0, 4) || text[4] != '-' || !IsDigits(text, 5, 2) || text[7] != '-' ||
      !IsDigits(text, 8, 2))
    return false;
  first = CalendarToFileTime(std::stoi(text.substr(0, 4)), std::stoi(text.substr(5, 2)), std::stoi(text.substr(8, 2)),
                             0, 0, 0);
  if (first == 0) return false;
  last = first + 86400ull * 10'000'000u - 1;
  return true;
}

bool MakeSearchCriteria(const Context& ctx, const SearchOptions& o, SearchCriteria& criteria) {
  criteria = SearchCriteria{};
  criteria.name = FromUtf8(o.name);
  if (!IsValidNameText(criteria.name)) {
    PrintError(ctx, "--name: '" + o.name + "' holds a character a name cannot have (\\ / : \" < > |)");
    return false;
  }
  if (criteria.name.size() > kMaxSearchNameLength) {
    PrintError(ctx, "--name: longer than " + std::to_string(kMaxSearchNameLength) + " characters");
    return false;
  }
  // Each optional panel of the dialog that an option switches on.
  if (Given(o.extensionsOption)) {
    criteria.typeList = FromUtf8(o.extensions);
    if (criteria.typeList.size() > kMaxSearchTypeListLength) {
      PrintError(ctx, "--extensions: longer than " + std::to_string(kMaxSearchTypeListLength) + " characters");
      return false;
    }
    criteria.flags |= kCriterionType;
  }

  int kind = -1;
  std::string after, before;
  // Capture times are stored without a time zone: their days are not the
  // local ones.
  const auto dayBounds = [](int k, const std::string& text, FileTime& first, FileTime& last) {
    return kDateKinds[k] == kDateTaken ? StoredDayBounds(text, first, last) : LocalDayBounds(text, first, last);
  };
  for (int i = 0; i < 8; ++i) {
    if (!Given(o.dateOptions[i])) continue;
    FileTime first = 0, last = 0;
    if (!dayBounds(i / 2, o.dates[i], first, last)) {
      PrintError(ctx, std::string(kDateOptions[i]) + ": '" + o.dates[i] + "' is not a date (YYYY-MM-DD)");
      return false;
    }
    if (kind != -1 && kind != i / 2) {
      PrintError(ctx, std::string(kDateOptions[i]) + ": the search tests one time; give the dates of only one of "
                                                      "modified, created, accessed and taken");
      return false;
    }
    kind = i / 2;
    (i % 2 == 0 ? after : before) = o.dates[i];
  }
  if (kind != -1) {
    criteria.flags |= kCriterionDate;
    criteria.dateKind = kDateKinds[kind];
    criteria.dateFrom = 0;
    criteria.dateTo = std::numeric_limits<FileTime>::max();
    // Dates given backwards are swapped, days and all.
    if (!after.empty() && !before.empty() && after > before) std::swap(after, before);
    FileTime first = 0, last = 0;
    if (!after.empty() && dayBounds(kind, after, first, last)) criteria.dateFrom = first;
    if (!before.empty() && dayBounds(kind, before, first, last)) criteria.dateTo = last;
  }

  const bool smaller = Given(o.smallerOption);
  const bool bigger = Given(o.biggerOption);
  if (smaller && bigger) {
    PrintError(ctx, "--bigger-than: the search takes one size bound; give --smaller-than or --bigger-than");
    return false;
  }
  if (smaller || bigger) {
    criteria.flags |= kCriterionSize;
    criteria.sizeKind = smaller ? kSizeSmallerThan : kSizeBiggerThan;
    if (!ParseKilobytes(ctx, smaller ? "--smaller-than" : "--bigger-than", smaller ? o.smallerThan : o.biggerThan,
                        criteria.sizeLimit))
      return false;
  }

  // "Other parameters": letter case and encrypted files. With the panel on,
  // encrypted files are left out unless asked for.
  if (o.caseSensitive || o.includeEncrypted) {
    criteria.flags |= kCriterionOther;
    criteria.caseSensitive = o.caseSensitive;
    criteria.includeEncrypted = o.includeEncrypted;
  }
  return true;
}

std::unordered_set<const CFileNode*> NodesLeadingTo(const std::vector<CFileNode*>& files) {
  std::unordered_set<const CFileNode*> shown;
  for (const CFileNode* f : files)
    for (const CFileNode* n = f; n != nullptr && shown.insert(n).second; n = n->parent) {
    }
  return shown;
}

}  // namespace tarnwick::cli

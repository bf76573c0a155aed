#include "results/ListModel.h"

#include <algorithm>
#include <string>

namespace tarnwick {

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

namespace {


// Sorts the rows of one group by their keys (index order among equals)
// and reverses the group for the other direction.
template <typename Key, typename Less>
void SortGroup(std::vector<int>::iterator first, std::vector<int>::iterator last, const std::vector<Key>& keys,
               Less less, bool descending) {
  std::stable_sort(first, last, [&](int a, int b) {
    return less(keys[static_cast<std::size_t>(a)], keys[static_cast<std::size_t>(b)]);
  });
  if (descending) std::reverse(first, last);
}

// Splits order (all rows, in index order) into the groups that are sorted
// separately and sorts each.
template <typename Key, typename Less>
void SortByKeys(const IListModel& model, const SortOrder& sorting, const std::vector<Key>& keys, Less less,
                std::vector<int>& order) {
  if (sorting.groupFolders) {
    const auto filesBegin =
        std::stable_partition(order.begin(), order.end(), [&](int row) { return model.IsFolder(row); });
    SortGroup(order.begin(), filesBegin, keys, less, sorting.descending);
    SortGroup(filesBegin, order.end(), keys, less, sorting.descending);
    return;
  }
  auto begin = order.begin();
  while (begin != order.end()) {
    if (model.GetRowKind(*begin) != 0) {  // keeps its place
      ++begin;
      continue;
    }
    auto end = std::find_if(begin, order.end(), [&](int row) { return model.GetRowKind(row) != 0; });
    SortGroup(begin, end, keys, less, sorting.descending);
    begin = end;
  }
}

template <typename Key, typename Get, typename Less>
void SortBy(const IListModel& model, const SortOrder& sorting, Get get, Less less, std::vector<int>& order) {
  std::vector<Key> keys;
  keys.reserve(order.size());
  for (int row : order) keys.push_back(get(row));
  SortByKeys(model, sorting, keys, less, order);
}

}  // namespace

ListDateTime DateTimeFromFileTime(FileTime time) {
  if (time == 0) return {};
  constexpr std::uint64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  const auto seconds = static_cast<std::int64_t>(time / kTicksPerSecond) - kSecondsFrom1601To1970;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  ListDateTime t;
  t.year = static_cast<std::int32_t>(year);
  t.month = static_cast<std::uint8_t>(month);
  t.day = static_cast<std::uint8_t>(day);
  t.hour = static_cast<std::uint8_t>(rest / 3600);
  t.minute = static_cast<std::uint8_t>(rest / 60 % 60);
  t.second = static_cast<std::uint8_t>(rest % 60);
  t.ticks = static_cast<std::uint32_t>(time % kTicksPerSecond);
  return t;
}

std::u16string FileCountCustomType::Format(std::int64_t value) const {
  if (value == 0) return {};
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

int FileCountCustomType::Compare(std::int64_t a, std::int64_t b) const { return a < b ? -1 : (a > b ? 1 : 0); }

std::vector<int> SortRows(const IListModel& model, const SortOrder& sorting) {
  const int count = std::max(model.GetRowCount(), 0);
  std::vector<int> order(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  const int column = sorting.column;
  switch (sorting.kind) {
    case kColumnText:
      SortBy<std::u16string>(
          model, sorting, [&](int row) { return model.GetText(row, column); },
          [](const std::u16string& a, const std::u16string& b) { return a < b; }, order);
      break;
    case kColumnSize:
      SortBy<std::int64_t>(
          model, sorting, [&](int row) { return model.GetNumber(row, column); },
          [](std::int64_t a, std::int64_t b) { return a < b; }, order);
      break;
    case kColumnCustom: {
      const FileCountCustomType byValue;
      const ICustomDataType& type = sorting.custom ? *sorting.custom : static_cast<const ICustomDataType&>(byValue);
      SortBy<std::int64_t>(
          model, sorting, [&](int row) { return model.GetFileCount(row, column); },
          [&](std::int64_t a, std::int64_t b) { return type.Compare(a, b) < 0; }, order);
      break;
    }
    case kColumnDate:
      SortBy<ListDateTime>(
          model, sorting, [&](int row) { return model.GetTime(row, column); },
          [](const ListDateTime& a, const ListDateTime& b) { return a < b; }, order);
      break;
    case kColumnButton:
      break;
  }
  return order;
}

}  // namespace tarnwick

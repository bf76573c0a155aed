// Which /sys/block entries are whole disks, and in what order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/DiskList.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(DiskFamilyOf, OnlyWholeDisksOfTheListedFamilies) {
  // The sd and vd names take only lowercase letters after the prefix, loop and mmcblk only digits,
  // and nvme needs both of its numbers. Anything left over, such as a partition suffix, gives -1.
  const struct {
    const char* name;
    int family;
  } cases[] = {
      {"sda", 0},       {"sdaa", 0},         {"sda1", -1},         {"sdA", -1},
      {"nvme0n1", 1},   {"nvme10n2", 1},     {"nvme0n1p1", -1},    {"nvme0c0n1", -1},
      {"nvme0", -1},    {"nvme0n", -1},      {"mmcblk0", 2},       {"mmcblk0p1", -1},
      {"mmcblk0boot0", -1}, {"mmcblk0rpmb", -1}, {"vda", 3},       {"vda1", -1},
      {"loop0", 4},     {"loop12", 4},       {"loop", -1},         {"loop0p1", -1},
      {"zram0", -1},    {"sr0", -1},         {"dm-0", -1},         {"md0", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::DiskFamilyOf(c.name), c.family) << c.name;
}

TEST(DiskNameLess, CountsAsTheKernelDoesWithinAFamily) {
  const std::vector<std::vector<std::string>> families = {
      {"loop2", "loop10", "loop11", "loop100"},
      {"nvme1n2", "nvme1n10", "nvme2n1", "nvme10n1"},
      {"sda", "sdb", "sdz", "sdaa", "sdab", "sdba", "sdaaa"},
      {"mmcblk0", "mmcblk1", "mmcblk10"},
  };
  for (const auto& expected : families) {
    // Sorting starts from the reversed list, so the comparison has to do real work. Plain string
    // order would put loop10 before loop2 and sdaa before sdb; here numbers compare by value and
    // shorter letter suffixes come first.
    std::vector<std::string> names = expected;
    std::reverse(names.begin(), names.end());
    std::sort(names.begin(), names.end(), platform::DiskNameLess);
    EXPECT_EQ(names, expected);
    // std::sort needs a strict ordering, so a name must not be less than itself.
    for (const std::string& n : expected) EXPECT_FALSE(platform::DiskNameLess(n, n)) << n;
  }
}

TEST(ListWholeDisksIn, RealDisksFirstLoopsLastSkippingEmptyAndOthers) {
  test::TempDir sys;
  const auto add = [&](const std::string& name, const char* size) {
    fs::create_directories(sys / name);
    // The newline is there as in real sysfs files, so the size parser has to accept it while still
    // refusing "12x".
    if (size != nullptr) test::WriteFile(sys / name / "size", std::string(size) + "\n");
  };
  add("loop10", "8");
  add("loop2", "16");
  add("loop3", "0");  // not attached
  add("sdb", "100");
  add("sda", "200");
  add("nvme0n1", "50");
  add("mmcblk0", "20");
  add("mmcblk0boot0", "4");
  add("vda", "30");
  add("zram0", "10");
  add("sdc", nullptr);                    // no size
  add("sdd", "12x");                      // not a number
  add("sde", "99999999999999999999999");  // does not fit
  add("sdf", "36028797018963968");        // 2^55 units: bytes do not fit in 64 bits

  // A prefix other than /dev shows that devPath is built from the argument.
  const std::vector<platform::WholeDiskEntry> disks = platform::ListWholeDisksIn(sys.path(), "/devx");
  std::vector<std::string> names;
  for (const auto& d : disks) {
    names.push_back(d.sysName);
    EXPECT_EQ(d.devPath, "/devx/" + d.sysName);
  }
  // The order follows the DiskFamilyOf codes 0 to 4, then DiskNameLess within a family.
  // mmcblk0boot0 and zram0 have valid sizes and are dropped for their names alone.
  EXPECT_EQ(names, (std::vector<std::string>{"sda", "sdb", "nvme0n1", "mmcblk0", "vda", "loop2", "loop10"}));
  ASSERT_EQ(disks.size(), 7u);
  // The size file counts units of 512 bytes, so 200 becomes 102400 bytes.
  EXPECT_EQ(disks[0].lengthBytes, 200u * 512);
  EXPECT_EQ(disks[6].lengthBytes, 8u * 512);
}

TEST(ListWholeDisks, MachineListHasOnlyListedFamiliesInOrder) {
  // This reads the machine running the test, so the checks hold for whatever disks it has; an
  // empty list passes too.
  const std::vector<platform::WholeDiskEntry> disks = platform::ListWholeDisks();
  // Starting at -1 lets the first disk be of any family; later ones may repeat the family but not
  // go back.
  int lastFamily = -1;
  for (const auto& d : disks) {
    const int family = platform::DiskFamilyOf(d.sysName);
    EXPECT_GE(family, 0) << d.sysName;
    EXPECT_GE(family, lastFamily) << d.sysName << " out of order";
    EXPECT_GT(d.lengthBytes, 0u) << d.sysName;
    EXPECT_EQ(d.devPath, "/dev/" + d.sysName);
    lastFamily = family;
  }
}

}  // namespace
}  // namespace tarnwick

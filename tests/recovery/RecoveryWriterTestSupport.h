// Helpers of the recovery writer's tests: small hand-made result trees over
// an in-memory device, a callback that records (and can cancel), a record
// reader that answers what a test sets, and file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "recovery/RecoveryWriter.h"
#include "scan/DataRunList.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"
#include "support/MemoryDev.h"
#include "support/TestSupport.h"

namespace tarnwick::test {

// A found file: plain properties with an owned, plain extent list.
class WriterTestProperties : public CMyFileProperties {
 public:
  WriterTestProperties(std::u16string_view name, std::int64_t size, std::uint16_t attributes)
      : CMyFileProperties(name, attributes) {
    SetSize(size);
    SetAvailableFields(kFieldsFileSystemFile);
  }
  IDataRunList* GetDataRunList() const override { return runs_.get(); }
  void SetRuns(std::unique_ptr<IDataRunList> runs) { runs_ = std::move(runs); }

 private:
  std::unique_ptr<IDataRunList> runs_;
};

inline std::unique_ptr<IDataRunList> Runs(std::initializer_list<DataRun> runs) {
  auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
  for (const DataRun& r : runs) list->AddRun(r.start, r.length);
  return list;
}

// A file-system node (its files start at firstSector, clusters of spc
// sectors) with folders and files hung under it, all selected unless said.
class TestTree {
 public:
  explicit TestTree(std::uint64_t firstSector = 0, int spc = 1, std::u16string_view name = u"1 NTFS") {
    auto* props = new CMyFileProperties(name, kAttrDirectory);
    props->SetCheckState(kCheckSelected);
    root_.reset(new CFileSystemNode(props));
    root_->SetPartitionLocation(firstSector, spc);
    root_->SetFileSystemType(kFsNtfs);
  }
  CFileSystemNode* Root() const { return root_.get(); }

  CFileNode* AddFolder(CFileNode* parent, std::u16string_view name, int check = kCheckSelected) {
    auto* props = new CMyFileProperties(name, kAttrDirectory);
    props->SetCheckState(check);
    auto* node = new CFileNode(props);
    parent->AddChild(node);
    return node;
  }
  CFileNode* AddFile(CFileNode* parent, std::u16string_view name, std::int64_t size,
                     std::unique_ptr<IDataRunList> runs, std::uint16_t attributes = 0,
                     int check = kCheckSelected) {
    auto* props = new WriterTestProperties(name, size, attributes);
    props->SetRuns(std::move(runs));
    props->SetCheckState(check);
    auto* node = new CFileNode(props);
    parent->AddChild(node);
    return node;
  }
  static WriterTestProperties& Props(CFileNode* node) { return *static_cast<WriterTestProperties*>(node->properties); }

 private:
  FileSystemTreePtr root_;
};

// Records every call; cancels when told.
class RecordingCallback : public IFileRecoverCallback {
 public:
  int SetTotals(std::int32_t, std::uint64_t) override { return 0; }
  int AddFilesDone(int count) override {
    filesDone += count;
    return 0;
  }
  int AddBytesDone(std::uint64_t bytes) override {
    bytesDone += bytes;
    ++byteCalls;
    return cancelAfterByteCalls >= 0 && byteCalls >= cancelAfterByteCalls ? kRecoverCallbackCancel : 0;
  }
  int SubtractBytesDone(std::uint32_t bytes) override {
    subtracted.push_back(bytes);
    return 0;
  }
  int SetCurrentFile(std::u16string_view name) override {
    currentFiles.emplace_back(name);
    return cancelOnFile == name ? kRecoverCallbackCancel : 0;
  }
  int PollCancel() override {
    ++polls;
    return cancelAfterPolls >= 0 && polls >= cancelAfterPolls ? 1 : 0;
  }

  int filesDone = 0;
  std::uint64_t bytesDone = 0;
  int byteCalls = 0;
  int polls = 0;
  std::vector<std::uint32_t> subtracted;
  std::vector<std::u16string> currentFiles;
  int cancelAfterByteCalls = -1;
  int cancelAfterPolls = -1;
  std::u16string cancelOnFile;
};

// Answers what the test sets, for every node.
class FakeRecordReader : public IRecordValueReader {
 public:
  bool ReadResidentData(const CFileNode&, IStorageDev&, std::vector<std::uint8_t>& out, std::size_t capacity) override {
    if (!hasResident || resident.size() > capacity) return false;
    out = resident;
    return true;
  }
  bool ReadEfsStream(const CFileNode&, IStorageDev&, std::vector<std::uint8_t>& out, std::size_t capacity) override {
    if (!hasEfs || efs.size() > capacity) return false;
    out = efs;
    return true;
  }
  bool hasResident = false;
  std::vector<std::uint8_t> resident;
  bool hasEfs = false;
  std::vector<std::uint8_t> efs;
};

// The writer logs; the tests keep the log out of the working folder (a
// test that reads the log sets one up itself).
class QuietLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ResetLogForTesting();
    DisableLog();
  }
};
inline ::testing::Environment* const kQuietLog = ::testing::AddGlobalTestEnvironment(new QuietLogEnvironment);

// Sector s of the device holds the bytes (s * 7 + i) & 0xFF at offset i.
inline void FillPattern(MemoryDev& dev) {
  for (std::uint64_t s = 0; s < dev.GetSectorCount(); ++s)
    for (std::size_t i = 0; i < kSectorSize; ++i) dev.Sector(s)[i] = static_cast<std::uint8_t>((s * 7 + i) & 0xFF);
}

inline std::string DeviceBytes(MemoryDev& dev, std::uint64_t firstSector, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(dev.Sector(firstSector)), length);
}

inline std::uint64_t FileSize(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : UINT64_MAX;
}

// Names in a folder, sorted.
inline std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// FILETIME of a Unix time.
inline FileTime ToFileTime(std::int64_t seconds, std::int64_t nanoseconds) {
  return static_cast<FileTime>((seconds + 11'644'473'600LL) * 10'000'000LL + nanoseconds / 100);
}

}  // namespace tarnwick::test

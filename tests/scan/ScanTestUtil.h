// Helpers of the scan-model tests: file properties with an extent list and a
// record sector, and nodes and properties that log their destruction.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "scan/ScanModel.h"

namespace tarnwick::test {

// Properties of a file read from a file system: an owned extent list and,
// optionally, the sector of the record that describes the file.
class TestFileProperties : public CMyFileProperties {
 public:
  TestFileProperties(std::u16string_view name, std::int64_t size, std::uint16_t attributes = 0)
      : CMyFileProperties(name, attributes) {
    SetSize(size);
  }
  IDataRunList* GetDataRunList() const override { return runs_.get(); }
  bool GetRecordSector(std::uint64_t& sector) const override {
    sector = recordSector_;
    return hasRecordSector_;
  }

  void SetRuns(std::unique_ptr<IDataRunList> runs) { runs_ = std::move(runs); }
  void SetRecordSector(std::uint64_t sector) {
    recordSector_ = sector;
    hasRecordSector_ = true;
  }

 private:
  std::unique_ptr<IDataRunList> runs_;
  std::uint64_t recordSector_ = 0;
  bool hasRecordSector_ = false;
};

// Appends "N:<id>" / "P:<id>" to a shared log when destroyed.
class LoggingNode : public CFileNode {
 public:
  LoggingNode(std::string id, std::vector<std::string>* log, IFileProperties* props = nullptr)
      : CFileNode(props), id_(std::move(id)), log_(log) {}
  ~LoggingNode() override { log_->push_back("N:" + id_); }

 private:
  std::string id_;
  std::vector<std::string>* log_;
};

class LoggingProperties : public CMyFileProperties {
 public:
  LoggingProperties(std::string id, std::vector<std::string>* log) : id_(std::move(id)), log_(log) {}
  ~LoggingProperties() override { log_->push_back("P:" + id_); }

 private:
  std::string id_;
  std::vector<std::string>* log_;
};

}  // namespace tarnwick::test

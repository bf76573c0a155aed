// Archives: RAR (version 1.5 to 4 layout), 7z, TAR (ustar and GNU), gzip and
// Microsoft Cabinet.
#pragma once

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kRarType = 53;
inline constexpr int k7zType = 68;
inline constexpr int kTarType = 58;
inline constexpr int kGzType = 28;
inline constexpr int kCabType = 9;

// Walks the blocks (archive header, files, comments, sub-blocks) and counts
// the end-of-archive block when it follows.
class FileRARAnalyser : public IRawFileAnalyser {
 public:
  FileRARAnalyser() : IRawFileAnalyser(kRarType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// Signature header: the next header's offset and size give the end.
class File7zAnalyser : public IRawFileAnalyser {
 public:
  File7zAnalyser() : IRawFileAnalyser(k7zType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// "ustar" at 257 of the first header; walks the 512-byte headers and their
// data up to the end blocks and the zeros that fill tar's last record. The
// member headers inside the archive last sized are not taken for archives.
class FileTARAnalyser : public IRawFileAnalyser {
 public:
  FileTARAnalyser() : IRawFileAnalyser(kTarType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;

 private:
  // The sectors of the last archive sized: its start, and the first sector
  // after it.
  std::uint64_t lastArchiveStart_ = 0;
  std::uint64_t lastArchiveEnd_ = 0;
};

// gzip: each member is inflated (zlib) to its end; members that follow one
// another belong to the file. A first member that does not inflate to its
// end gives the maximal size.
class FileGZAnalyser : public IRawFileAnalyser {
 public:
  FileGZAnalyser() : IRawFileAnalyser(kGzType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// Cabinet header with zero reserved fields and version 1.3; the header
// tells the size.
class FileCABAnalyser : public IRawFileAnalyser {
 public:
  FileCABAnalyser() : IRawFileAnalyser(kCabType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

}  // namespace tarnwick

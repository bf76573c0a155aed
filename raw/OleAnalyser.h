// The office formats stored as compound files, and the older Word documents
// that are not.
//
// FileOLEAnalyser (own type 43) serves the whole compound-document family:
// the size comes from the file allocation table (the highest sector in use
// of the last FAT sector), the type from the names of the first directory
// entries (Word, Excel, PowerPoint, 3ds Max, Visio, WordPerfect Office,
// Publisher, Project, Access projects ...; 38 when none matches).
// FileLowDocAnalyser (type 20) recognises the Word headers DB A5 2D 00 and
// 94 A6 2E 00 and sizes them from the header alone.
#pragma once

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kCompoundDocumentType = 43;
inline constexpr int kUnknownCompoundType = 38;
inline constexpr int kWordType = 20;
inline constexpr int kExcelType = 66;
inline constexpr int kPowerPointType = 47;
inline constexpr int kMaxType = 34;
inline constexpr int kVisioType = 61;
inline constexpr int kPublisherType = 48;
inline constexpr int kProjectType = 42;
inline constexpr int kAccessProjectType = 2;

class FileOLEAnalyser : public IRawFileAnalyser {
 public:
  FileOLEAnalyser() : IRawFileAnalyser(kCompoundDocumentType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

class FileLowDocAnalyser : public IRawFileAnalyser {
 public:
  FileLowDocAnalyser() : IRawFileAnalyser(kWordType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

}  // namespace tarnwick

// The remaining document, mail and database types: OneNote, AutoCAD drawings
// (DWG) and exchange files (DXF), compiled HTML help (CHM), Outlook Express
// folders (DBX), Outlook stores (PST) and Access / Jet databases (MDB).
#pragma once

#include <cstdint>

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kOneNoteType = 44;
inline constexpr int kDwgType = 21;
inline constexpr int kDxfType = 22;
inline constexpr int kChmType = 11;
inline constexpr int kDbxType = 18;
inline constexpr int kPstType = 51;
inline constexpr int kMdbType = 36;
// The size given to a OneNote section and to a PST of unknown version.
inline constexpr std::uint64_t kFixedDocumentSize = 0x100000;
// The farthest the AutoCAD 2004 end search goes.
inline constexpr std::uint64_t kDwgSearchLimit = 524288000;
// Jet pages are counted up to this position.
inline constexpr std::uint64_t kMdbLimit = 0x63FFFFF;

// OneNote sections: sized 1 MiB.
class FileONEAnalyser : public IRawFileAnalyser {
 public:
  FileONEAnalyser() : IRawFileAnalyser(kOneNoteType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// AutoCAD R13 to 2000 drawings are sized by their section locators, 2004
// drawings by the search for the sentinel that ends them; R11/R12 drawings
// (AC1009) are recognised but not sized.
class FileDWGAnalyser : public IRawFileAnalyser {
 public:
  FileDWGAnalyser() : IRawFileAnalyser(kDwgType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// DXF with CR LF line ends: from the HEADER section to "EOF".
class FileDXFAnalyser : public IRawFileAnalyser {
 public:
  FileDXFAnalyser() : IRawFileAnalyser(kDxfType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// "ITSF" version 3 header; the file size stands in header section 0.
class FileCHMAnalyser : public IRawFileAnalyser {
 public:
  FileCHMAnalyser() : IRawFileAnalyser(kChmType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// Outlook Express folders and the "JMF6" store; the size stands at 124.
class FileDBXAnalyser : public IRawFileAnalyser {
 public:
  FileDBXAnalyser() : IRawFileAnalyser(kDbxType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// "!BDN": ANSI stores (version 14) keep their size at 168, Unicode stores
// (23) at 184.
class FilePSTAnalyser : public IRawFileAnalyser {
 public:
  FilePSTAnalyser() : IRawFileAnalyser(kPstType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
};

// Jet databases: counts the 2048-byte pages whose type byte is a page type.
class FileMDBAnalyser : public IRawFileAnalyser {
 public:
  FileMDBAnalyser() : IRawFileAnalyser(kMdbType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

}  // namespace tarnwick

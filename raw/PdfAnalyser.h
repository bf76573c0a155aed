// FilePDFAnalyser (own type 45; serves Illustrator, type 4, too): PDF files
// sized to the "%%EOF" of their last revision. A file that holds
// "%!PS-Adobe" (Illustrator's private data) is typed 4.
#pragma once

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kPdfType = 45;
inline constexpr int kIllustratorType = 4;

class FilePDFAnalyser : public IRawFileAnalyser {
 public:
  FilePDFAnalyser() : IRawFileAnalyser(kPdfType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

}  // namespace tarnwick

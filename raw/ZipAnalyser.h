// FileZIPAnalyser (type 67): ZIP archives, sized by walking their records
// from the first local file header to the end-of-central-directory record.
#pragma once

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kZipType = 67;

class FileZIPAnalyser : public IRawFileAnalyser {
 public:
  FileZIPAnalyser() : IRawFileAnalyser(kZipType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

}  // namespace tarnwick

// Documents that are text: Rich Text (FileRTFAnalyser, type 55) and HTML in
// 8-bit (FileHTMAnalyser) and UTF-16 little-endian (FileUnicodeHTMAnalyser)
// encodings, both type 30.
#pragma once

#include <cstdint>

#include "raw/RawAnalyser.h"

namespace tarnwick {

inline constexpr int kRtfType = 55;
inline constexpr int kHtmlType = 30;
// The farthest an HTML page is searched for its end tag.
inline constexpr std::uint64_t kHtmlLimit = 0x100000;

// Ends after the brace that closes the outermost group; a zero byte, an
// unreadable byte or the maximal size end it too. Braces after a backslash
// are text, not groups.
class FileRTFAnalyser : public IRawFileAnalyser {
 public:
  FileRTFAnalyser() : IRawFileAnalyser(kRtfType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// "<!DOCTYPE HTML" or "<HTML>" at the start, or a "<!" comment or
// declaration followed by "<HTML>" in the first sector; ends after
// "</HTML>", searched up to 1 MiB.
class FileHTMAnalyser : public IRawFileAnalyser {
 public:
  FileHTMAnalyser() : IRawFileAnalyser(kHtmlType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

// A byte-order mark and "<": "<HTML>" right after the mark, or "<!" and
// "<HTML>" in the first sector; ends 16 bytes past the start of "</HTML>",
// at a character 0, FEFF or FFFF, or at 1 MiB.
class FileUnicodeHTMAnalyser : public IRawFileAnalyser {
 public:
  FileUnicodeHTMAnalyser() : IRawFileAnalyser(kHtmlType) {}

  void Register(RawSignatureList& signatures) override;
  bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) override;
  bool Analyse(CRawFileInfo& record, IStorageDev& device) override;
};

}  // namespace tarnwick

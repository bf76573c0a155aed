#include <memory>

#include "raw/AnalyserFamilies.h"
#include "raw/ArchiveAnalysers.h"
#include "raw/OleAnalyser.h"
#include "raw/OtherDocumentAnalysers.h"
#include "raw/PdfAnalyser.h"
#include "raw/TextDocumentAnalysers.h"
#include "raw/ZipAnalyser.h"

namespace tarnwick {

namespace {

template <typename... Analysers>
int Make(RawAnalyserList& analysers) {
  (analysers.push_back(std::make_unique<Analysers>()), ...);
  return static_cast<int>(sizeof...(Analysers));
}

}  // namespace

int MakeDocumentAnalysers(int type, RawAnalyserList& analysers) {
  switch (type) {
    case 2:
    case 34:
    case 38:
    case 42:
    case 43:
    case 47:
    case 48:
    case 52:
    case 56:
    case 61:
    case 63:
    case 64:
    case 66:
      return Make<FileOLEAnalyser>(analysers);
    case 20:
      return Make<FileOLEAnalyser, FileLowDocAnalyser>(analysers);
    case 4:
    case 45:
      return Make<FilePDFAnalyser>(analysers);
    case 9:
      return Make<FileCABAnalyser>(analysers);
    case 11:
      return Make<FileCHMAnalyser>(analysers);
    case 18:
      return Make<FileDBXAnalyser>(analysers);
    case 21:
      return Make<FileDWGAnalyser>(analysers);
    case 22:
      return Make<FileDXFAnalyser>(analysers);
    case 28:
      return Make<FileGZAnalyser>(analysers);
    case 30:
      return Make<FileHTMAnalyser, FileUnicodeHTMAnalyser>(analysers);
    case 36:
      return Make<FileMDBAnalyser>(analysers);
    case 44:
      return Make<FileONEAnalyser>(analysers);
    case 51:
      return Make<FilePSTAnalyser>(analysers);
    case 53:
      return Make<FileRARAnalyser>(analysers);
    case 55:
      return Make<FileRTFAnalyser>(analysers);
    case 58:
      return Make<FileTARAnalyser>(analysers);
    case 67:
      return Make<FileZIPAnalyser>(analysers);
    case 68:
      return Make<File7zAnalyser>(analysers);
    default:
      return 0;
  }
}

}  // namespace tarnwick

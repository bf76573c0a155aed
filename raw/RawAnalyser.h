// The analyser contract of signature carving: IRawFileAnalyser, the
// signatures an analyser registers, and the factory that makes the analysers
// for the picked type numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ByteView.h"
#include "scan/RawFileInfo.h"

namespace tarnwick {

class IStorageDev;
class IRawFileAnalyser;
class CRAWSearchController;

// One signature: its bytes (at least 2), the analyser that registered it,
// and where in the sector the bytes stand (0: they begin the sector).
struct RawSignature {
  std::vector<std::uint8_t> bytes;
  IRawFileAnalyser* analyser = nullptr;
  std::size_t offset = 0;
};
using RawSignatureList = std::vector<RawSignature>;

class IRawFileAnalyser {
 public:
  explicit IRawFileAnalyser(int type = -1) : type_(type) {}
  IRawFileAnalyser(const IRawFileAnalyser&) = delete;
  IRawFileAnalyser& operator=(const IRawFileAnalyser&) = delete;
  virtual ~IRawFileAnalyser() = default;

  // Appends one signature per kind of first sector this analyser knows.
  virtual void Register(RawSignatureList& signatures) = 0;
  // Finds the size of an accepted file by reading forward from its start
  // sector through a RawByteReader, and stores it in the record. True when
  // a size was found. The base keeps what Match set and answers true.
  virtual bool Analyse(CRawFileInfo& record, IStorageDev& device) {
    (void)record;
    (void)device;
    return true;
  }
  // Decides whether sector (512 bytes) begins a file of this analyser's
  // kind. On acceptance sets the record's type, and its size when the
  // sector alone tells it, and answers true. controller may be null. The
  // search cuts a size set here at the end of the device.
  virtual bool Match(ByteView sector, CRawFileInfo& record, CRAWSearchController* controller) = 0;

  // The analyser's own type number (-1 in the base); what an analyser
  // already in a list covers is decided by it (AnalyserCovers).
  int GetType() const { return type_; }

 protected:
  // Appends a signature of this analyser. Signatures shorter than 2 bytes,
  // or whose first two bytes do not fit in a sector at offset, are a
  // programming error and are not registered.
  void AddSignature(RawSignatureList& signatures, std::vector<std::uint8_t> bytes, std::size_t offset = 0);

 private:
  int type_;
};

// Analysers in the order they were made; the list owns them.
using RawAnalyserList = std::vector<std::unique_ptr<IRawFileAnalyser>>;

// The process-wide list the RAW controller fills: made on first use, freed
// at exit. Analysers are only ever added to it, so one added for an earlier
// scan stays. Not locked: one RAW search at a time.
RawAnalyserList& GetRawAnalyserList();

// Whether an analyser whose own type number is analyserType serves type:
// the compound-document analyser (43) serves its whole family, the PDF
// analyser (45) serves AI too, the Ogg (74), Matroska (77) and ISO photo
// (85: HEIC, AVIF, CR3) analysers serve their families; any other analyser
// serves its own number only.
bool AnalyserCovers(int analyserType, int type);

// Appends the analysers for type unless an analyser already in the list
// covers it. Answers how many were added (DOC adds two, HTM would add two,
// an unknown number none).
int MakeAnalysers(int type, RawAnalyserList& analysers);

}  // namespace tarnwick

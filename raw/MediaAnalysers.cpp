#include "raw/MediaAnalysers.h"

#include <memory>

#include "raw/AnalyserFamilies.h"
#include "raw/TransportStreamAnalyser.h"

namespace tarnwick {

namespace {

template <typename T>
int Add(RawAnalyserList& analysers) {
  analysers.push_back(std::make_unique<T>());
  return 1;
}

}  // namespace

int MakeMediaAnalysers(int type, RawAnalyserList& analysers) {
  switch (type) {
    case k3gpType:
      return Add<File3GPAnalyser>(analysers);
    // Every picked RIFF type adds a RIFF analyser (its own type is 54, which
    // covers 54 alone); all of them type every RIFF form alike, so picking
    // WebP and AVI carves both whichever answers first.
    case kAniType:
    case kAviType:
    case kCdrType:
    case kCarcType:
    case kCmxType:
    case kCsl2Type:
    case kRiffType:
    case kWavType:
    case kWebpType:
      return Add<FileRIFFAnalyser>(analysers);
    case kAsfType:
      return Add<FileASFAnalyser>(analysers);
    case kAuType:
      return Add<FileAUAnalyser>(analysers);
    case kMidType:
      return Add<FileMIDAnalyser>(analysers);
    case kMovType:
      return Add<FileMOVAnalyser>(analysers);
    case kMp3Type:
      return Add<FileMP3Analyser>(analysers);
    case kMp4Type:
      return Add<FileMP4Analyser>(analysers);
    case kSwfType:
      return Add<FileSWFAnalyser>(analysers);
    case kFlvType:
      return Add<FileAnalyser_flv>(analysers);
    case kOggType:
    case kOgmType:
    case kOgvType:
      return Add<FileAnalyser_ogg>(analysers);
    case kMkvType:
    case kWebmType:
    case kEbmlType:
      return Add<FileAnalyser_mkv>(analysers);
    case kMlvType:
      return Add<FileAnalyser_mlv>(analysers);
    case kAmrType:
      return Add<FileAnalyser_amr>(analysers);
    case kFlpType:
      return Add<FileAnalyser_flp>(analysers);
    case kMtsType:
      return Add<FileAnalyser_mts>(analysers);
    default:
      return 0;
  }
}

}  // namespace tarnwick

#include "app/ShownDeviceTexts.h"

#include "app/Config.h"
#include "app/Languages.h"
#include "app/WizardTexts.h"
#include "partition/PartitionTable.h"
#include "platform/Log.h"
#include "scan/FileSystemType.h"

namespace tarnwick::app {

namespace {

// The text of a bus name the engine appends to make and model; 0 for the
// buses it names by nothing.
int BusText(std::uint32_t busType) {
  switch (busType) {
    case kBusScsi: return kTextBusScsi;
    case kBusAtapi: return kTextBusAtapi;
    case kBus1394: return kTextBus1394;
    case kBusSsa: return kTextBusSsa;
    case kBusFibre: return kTextBusFibre;
    case kBusUsb: return kTextBusUsb;
    case kBusRaid: return kTextBusRaid;
    default: return 0;
  }
}

}  // namespace

QString ShownDiskDescription(const DiskListEntry& disk) {
  // Make and model as the engine writes them, then the bus in the language.
  DiskIdentity identity = disk.identity;
  identity.busName.clear();
  const QString makeAndModel = QString::fromStdString(DescribeDisk(identity));
  const int bus = BusText(disk.identity.busType);
  if (bus == 0) return makeAndModel;
  return makeAndModel.isEmpty() ? LoadText(bus) : makeAndModel + QLatin1Char(' ') + LoadText(bus);
}

QString ShownFileSystem(int type) {
  switch (type) {
    case kFsFat12:
    case kFsFat16:
    case kFsFat32:
    case kFsNtfs:
    case kFsExFat:
    case kFsBitLocker:
      return FormatText(LoadText(kTextFileSystemOf), QString::fromLatin1(CPartitionTableAnalyze::GetFileSystemName(type)));
    default:
      return LoadText(kTextNoKnownFileSystem);
  }
}

QString OpenFailureText(const OpenedSource& source, const QString& path) {
  WriteLog(1, "open: %s", source.message.c_str());
  int text = kTextImageUnreadable;
  switch (source.error) {
    case SourceError::kNotFound: text = kTextImageNotFound; break;
    case SourceError::kIsDirectory: text = kTextImageIsFolder; break;
    case SourceError::kEmpty: text = kTextImageEmpty; break;
    case SourceError::kNotADevice: text = kTextImageNotADevice; break;
    case SourceError::kUnreadable:
    case SourceError::kNone: break;
  }
  return FormatText(LoadText(text), path);
}

QString ScanFailureText(const FlowResult& result) {
  if (!result.message.empty()) WriteLog(1, "scan: %s", result.message.c_str());
  switch (result.status) {
    case FlowStatus::kUnrecognised: return LoadText(kTextUnknownFileSystem);
    case FlowStatus::kUnreadable: return LoadText(kTextDeviceUnreadable);
    case FlowStatus::kFailed: return result.message.empty() ? LoadText(kTextNoFilesFound) : LoadText(kTextScanFailed);
    case FlowStatus::kDone:
    case FlowStatus::kCancelled: break;
  }
  return LoadText(kTextNoFilesFound);
}

}  // namespace tarnwick::app

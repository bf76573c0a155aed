// What the pages say about devices, images and failed scans in the
// interface language. The engine describes them in English for the log and
// the command line; these texts are made from the same facts (bus type,
// file-system code, error kinds) instead of from its sentences.
#pragma once

#include <QString>

#include "flows/DeletedFlow.h"
#include "partition/DeviceList.h"
#include "storage/OpenSource.h"

namespace tarnwick::app {

// A disk's make and model with its bus named in the language ("SanDisk
// Ultra USB-Gerät"); empty when the disk tells neither.
QString ShownDiskDescription(const DiskListEntry& disk);

// A volume's file system: "FAT32 file system", or that none was recognised.
QString ShownFileSystem(int type);

// Why a disk image or device named by the user could not be opened.
QString OpenFailureText(const OpenedSource& source, const QString& path);

// Why a scan ended without a result (the engine's reason goes to the log).
QString ScanFailureText(const FlowResult& result);

}  // namespace tarnwick::app

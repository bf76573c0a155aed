// Numbered interface texts. The engine names its stages and synthetic
// folders by number through IDIRBuildCallback::LoadText; this is the
// built-in English table behind it, which language tables extend.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

// Text numbers the engine itself uses.
enum TextId : int {
  kTextRoot = 209,
  kTextColumnName = 236,
  kTextColumnSize = 237,
  kTextColumnFileType = 238,
  kTextColumnModified = 239,
  kTextColumnFilesCount = 240,
  kTextColumnCreated = 241,
  kTextColumnAccessed = 242,
  kTextColumnTaken = 3200,
  kTextColumnVolume = 281,
  kTextColumnDevice = 282,
  kTextColumnDrive = 283,
  kTextColumnCapacity = 284,
  kTextColumnInformation = 285,
  kTextDisposeRawFiles = 1501,
  kTextRawFiles = 1502,
  kTextReadingPartitionInfo = 1601,
  kTextBuildingFatTree = 1602,
  kTextBuildingFilesToDirectory = 1604,
  kTextReadingFatParameters = 1607,
  kTextLostDir = 1608,
  kTextGetNtfsFileProperties = 1610,
  kTextBuildingNtfsTree = 1702,
  kTextReadingNtfsMeta = 1703,
  kTextLostFiles = 1705,
  kTextCategoryGraphics = 173,
  kTextCategoryDocuments = 174,
  kTextCategoryArchives = 175,
  kTextCategoryMultimedia = 176,
  kTextCategoryEmail = 177,
  kTextCategoryDatabases = 178,
  kTextScan = 3300,        // the device lists' button
  kTextFileFolder = 3328,  // the File Type of a folder row
};

// The English text with that number; empty when the table has none.
std::u16string_view EnglishText(int id);
// Sanity check of the table's order (lookups depend on it).
bool EnglishTextsSorted();
// Every number of the built-in English table, in order.
std::vector<int> EnglishTextIds();

// The texts the user sees, in the interface language. A program with
// interface languages installs its lookup once at start; without one (the
// command line) the English table answers. The lookup is called on the
// user-interface thread only.
using InterfaceTextLookup = std::u16string (*)(int id);
void SetInterfaceTextLookup(InterfaceTextLookup lookup);
std::u16string InterfaceText(int id);

}  // namespace tarnwick

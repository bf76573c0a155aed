// The --report document of scan and recover: Digital Forensics XML
// (DFXML 1.2.0), one fileobject per file with its size, where its bytes lie
// on SOURCE (absolute byte offsets, whatever partition was scanned), its
// times, whether it was live, deleted or carved, and for recovered files the
// SHA-256 of what was written. Written with libxml2's text writer, so every
// name is escaped and the document is well-formed; text that is not valid
// XML character data (control characters, bytes that are not UTF-8) has
// those characters replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/ResultOutput.h"

namespace tarnwick::cli {

// Namespace of our own elements inside the DFXML document.
inline constexpr char kTarnwickXmlNamespace[] = "urn:x-tarnwick:dfxml";

struct ReportHeader {
  std::string commandLine;    // as typed (argv joined by spaces)
  std::string imageFilename;  // SOURCE as given
  std::uint64_t imageBytes = 0;
  std::uint64_t sourceOffset = 0;  // first sector of the scanned device on SOURCE
};

struct ReportFile {
  const CFileNode* node = nullptr;
  std::string filename;  // path in DEST (recover) or in the result tree (scan); UTF-8
  // Bytes written (recover) or the file's size (scan); none when the scan
  // could not tell (no filesize element, no byte runs).
  std::optional<std::uint64_t> size;
  std::string sha256;  // lower-case hex; empty: no hashdigest element
  std::string verdict;  // a carved photograph's verdict word; empty: no verdict element
};

// The document as text; empty when libxml2 could not make it.
std::string MakeDfxml(const ReportHeader& header, const std::vector<ReportFile>& files);

// Every listed node of the tree that is not a folder, in listing order,
// named by its listing path.
std::vector<ReportFile> ListedFiles(const CFileNode& root, const ShownNodes* shown, const ListingOrder& order);

// argv as one line: arguments holding spaces or quotes in single quotes.
std::string JoinCommandLine(int argc, char** argv);

// text with every character that XML 1.0 does not allow (and every byte
// that is not part of valid UTF-8) replaced by U+FFFD.
std::string XmlText(const std::string& text);

}  // namespace tarnwick::cli

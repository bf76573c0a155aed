#include "cli/DfxmlReport.h"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "cli/ResultOutput.h"
#include "core/ByteView.h"
#include "scan/FileNode.h"
#include "scan/FileProperties.h"

#ifndef TARNWICK_VERSION
#define TARNWICK_VERSION "unknown"
#endif

namespace tarnwick::cli {

namespace {

constexpr char kDfxmlNamespace[] = "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";
constexpr char kDfxmlVersion[] = "1.2.0";
constexpr std::uint64_t kSectorBytes = 512;

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

struct WriterDeleter {
  void operator()(xmlTextWriter* w) const { xmlFreeTextWriter(w); }
};
struct BufferDeleter {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};

// The libxml2 writer with the results of its calls folded into one flag:
// once a call failed, the document is not used.
class Writer {
 public:
  explicit Writer(xmlTextWriter* w) : w_(w) {}
  bool Ok() const { return ok_; }
  void Start(const char* name) { Check(xmlTextWriterStartElement(w_, X(name))); }
  void StartNs(const char* prefix, const char* name, const char* uri) {
    Check(xmlTextWriterStartElementNS(w_, X(prefix), X(name), uri ? X(uri) : nullptr));
  }
  void End() { Check(xmlTextWriterEndElement(w_)); }
  void Attribute(const char* name, const std::string& value) {
    Check(xmlTextWriterWriteAttribute(w_, X(name), X(XmlText(value).c_str())));
  }
  void Attribute(const char* name, std::uint64_t value) { Attribute(name, std::to_string(value)); }
  void Element(const char* name, const std::string& text) {
    Check(xmlTextWriterWriteElement(w_, X(name), X(XmlText(text).c_str())));
  }
  void Element(const char* name, std::uint64_t value) { Element(name, std::to_string(value)); }
  void ElementNs(const char* prefix, const char* name, const std::string& text) {
    Check(xmlTextWriterWriteElementNS(w_, X(prefix), X(name), nullptr, X(XmlText(text).c_str())));
  }
  void Call(int result) { Check(result); }
  xmlTextWriter* Raw() { return w_; }

 private:
  void Check(int result) {
    if (result < 0) ok_ = false;
  }
  xmlTextWriter* w_;
  bool ok_ = true;
};

bool Carved(std::uint8_t status) { return (status & kStatusCarved) != 0; }
bool Deleted(std::uint8_t status) { return (status & kStatusDeleted) != 0; }

void WriteTime(Writer& w, const IFileProperties& p, const char* element, int field,
               void (IFileProperties::*get)(FileTime&) const) {
  if ((p.GetAvailableFields() & field) == 0) return;
  FileTime t = 0;
  (p.*get)(t);
  if (const auto text = FormatFileTime(t)) w.Element(element, *text);
}

// The runs of a file's bytes on SOURCE. Runs of plain files are cut to the
// file's size (the last cluster is seldom full) and carry the offset in the
// file; the runs of a compressed file hold its compressed units, so they are
// given whole and without a file offset. Sector numbers come from the disk:
// a run whose byte offset or length does not fit in 64 bits lies on no
// source and ends the list.
void WriteByteRuns(Writer& w, const CFileNode& node, const ReportHeader& header, std::uint64_t size) {
  const std::vector<NodeExtent> extents = NodeExtents(node, header.sourceOffset);
  if (extents.empty()) return;
  const IFileProperties* p = node.properties;
  const bool compressed = p != nullptr && (p->GetAttributes() & kAttrCompressed) != 0;
  if (!compressed && size == 0) return;
  w.Start("byte_runs");
  std::uint64_t fileOffset = 0;
  for (const NodeExtent& e : extents) {
    if (!compressed && fileOffset >= size) break;
    const std::uint64_t left = size - fileOffset;
    std::optional<std::uint64_t> imgOffset;
    std::optional<std::uint64_t> bytes;
    if (e.kind == NodeExtent::Kind::kResident) {
      imgOffset = CheckedMul(e.sector, kSectorBytes);
      if (imgOffset)
        imgOffset = CheckedAdd(*imgOffset, static_cast<std::uint64_t>(std::max<std::int64_t>(e.offset, 0)));
      bytes = left;
    } else {
      if (e.kind == NodeExtent::Kind::kSectors) imgOffset = CheckedMul(e.sector, kSectorBytes);
      bytes = CheckedMul(e.count, kSectorBytes);
      if (bytes && !compressed) bytes = std::min(*bytes, left);
    }
    if (!bytes || (e.kind != NodeExtent::Kind::kSparse && !imgOffset)) break;
    w.Start("byte_run");
    if (!compressed) w.Attribute("file_offset", fileOffset);
    if (e.kind == NodeExtent::Kind::kSparse)
      w.Attribute("fill", std::string("0"));
    else
      w.Attribute("img_offset", *imgOffset);
    w.Attribute("len", *bytes);
    if (e.kind == NodeExtent::Kind::kResident) w.Attribute("type", std::string("resident"));
    w.End();
    fileOffset = CheckedAdd(fileOffset, *bytes).value_or(UINT64_MAX);
  }
  w.End();
}

void WriteFileObject(Writer& w, const ReportHeader& header, const ReportFile& file) {
  const IFileProperties* p = file.node ? file.node->properties : nullptr;
  const std::uint8_t status = p ? p->GetStatus() : 0;
  w.Start("fileobject");
  w.Element("filename", file.filename);
  if (file.size) w.Element("filesize", *file.size);
  // A live file's entry and data are allocated; a deleted or carved file's
  // are not.
  if (Carved(status) || Deleted(status))
    w.Element("unalloc", std::string("1"));
  else
    w.Element("alloc", std::string("1"));
  if (p != nullptr) {
    WriteTime(w, *p, "mtime", kFieldWriteTime, &IFileProperties::GetWriteTime);
    WriteTime(w, *p, "atime", kFieldAccessTime, &IFileProperties::GetAccessTime);
    WriteTime(w, *p, "crtime", kFieldCreationTime, &IFileProperties::GetCreationTime);
  }
  if (file.node != nullptr) WriteByteRuns(w, *file.node, header, file.size.value_or(0));
  if (!file.sha256.empty()) {
    w.Start("hashdigest");
    w.Attribute("type", std::string("sha256"));
    w.Call(xmlTextWriterWriteString(w.Raw(), X(file.sha256.c_str())));
    w.End();
  }
  w.ElementNs("tarnwick", "origin", Carved(status) ? "carved" : Deleted(status) ? "deleted" : "live");
  // When a photo was taken, as its camera stored it.
  if (p != nullptr)
    if (const auto taken = FormatFileTime(p->GetTakenTime())) w.ElementNs("tarnwick", "taken", *taken);
  if (!file.verdict.empty()) w.ElementNs("tarnwick", "verdict", file.verdict);
  w.End();
}

// Length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are not a valid, shortest-form sequence.
std::size_t DecodeUtf8(const std::string& text, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char c = b(i);
  std::size_t n = 0;
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (text.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  return n;
}

bool XmlChar(char32_t cp) {
  if (cp < 0x20) return cp == 0x09 || cp == 0x0A || cp == 0x0D;
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  return cp != 0xFFFE && cp != 0xFFFF;
}

}  // namespace

std::string XmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t n = DecodeUtf8(text, i, cp);
    if (n == 0 || !XmlChar(cp)) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      i += n == 0 ? 1 : n;
      continue;
    }
    out.append(text, i, n);
    i += n;
  }
  return out;
}

std::string JoinCommandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    if (arg.empty() || arg.find_first_of(" \t\n'\"\\$`") != std::string::npos) {
      std::string quoted = "'";
      for (const char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
      arg = quoted + "'";
    }
    if (i > 0) line += ' ';
    line += arg;
  }
  return line;
}

std::vector<ReportFile> ListedFiles(const CFileNode& root, const ShownNodes* shown, const ListingOrder& order) {
  std::vector<ReportFile> files;
  ForEachListed(root, shown, order, [&](const CFileNode& node, const std::string& path) {
    const IFileProperties* p = node.properties;
    if (p == nullptr || p->IsDirectory()) return;
    std::optional<std::uint64_t> size;
    if (p->GetSize() >= 0) size = static_cast<std::uint64_t>(p->GetSize());
    files.push_back({&node, path, size, {}, {}});
  });
  return files;
}

std::string MakeDfxml(const ReportHeader& header, const std::vector<ReportFile>& files) {
  std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
  if (!buffer) return {};
  std::unique_ptr<xmlTextWriter, WriterDeleter> raw(xmlNewTextWriterMemory(buffer.get(), 0));
  if (!raw) return {};
  Writer w(raw.get());
  w.Call(xmlTextWriterSetIndent(raw.get(), 1));
  w.Call(xmlTextWriterSetIndentString(raw.get(), X("  ")));
  w.Call(xmlTextWriterStartDocument(raw.get(), "1.0", "UTF-8", nullptr));
  w.StartNs(nullptr, "dfxml", kDfxmlNamespace);
  w.Call(xmlTextWriterWriteAttributeNS(raw.get(), X("xmlns"), X("tarnwick"), nullptr, X(kTarnwickXmlNamespace)));
  w.Attribute("version", std::string(kDfxmlVersion));

  w.Start("creator");
  w.Attribute("version", std::string("1.0"));
  w.Element("program", std::string("tarnwick-cli"));
  w.Element("version", std::string(TARNWICK_VERSION));
  w.Start("execution_environment");
  w.Element("command_line", header.commandLine);
  w.End();
  w.End();

  w.Start("source");
  w.Element("image_filename", header.imageFilename);
  w.Element("image_size", header.imageBytes);
  w.End();

  for (const ReportFile& file : files) WriteFileObject(w, header, file);

  w.End();
  w.Call(xmlTextWriterEndDocument(raw.get()));
  raw.reset();  // flushes into the buffer
  if (!w.Ok()) return {};
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace tarnwick::cli

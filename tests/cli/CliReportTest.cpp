// --report FILE of scan and recover: a DFXML document, checked with xmllint
// for well-formedness and read back with libxml2's XPath. Every recovered
// file has its fileobject, whose size and SHA-256 are those of the written
// file, and whose byte runs, read out of the source image, give the file's
// bytes back; runs are the extents of `scan --json`, absolute on the source
// even when one partition of a disk was scanned.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/DfxmlReport.h"
#include "scan/ScanModel.h"
#include "scan/ScanTestUtil.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using test::CommandResult;
using test::ReadFile;
using test::RunCommand;
using test::TempDir;

// Checks the DFXML reports of the tool by parsing them back and holding them against the recovered
// files and the source image. The command-line tests run the tool, ReadReport turns the XML into
// Report, FileObject and ByteRun values, and BytesOfRuns rebuilds a file from the image for
// comparison. The later tests skip the tool: they pass a hand-made tree to the report writer and
// read the result the same way, or call the text filter directly. The image must not change
// between the run and the comparison, since the runs are offsets into it.
constexpr char kDfxmlNs[] = "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML";

// One byte_run element. Offset 0 is a valid place, so the two has flags tell an attribute that is
// absent from one that is zero.
struct ByteRun {
  bool hasFileOffset = false;
  std::uint64_t fileOffset = 0;
  bool hasImgOffset = false;
  std::uint64_t imgOffset = 0;
  std::uint64_t len = 0;
  bool zeroFill = false;
  bool resident = false;
};

// One fileobject element. alloc and unalloc are kept apart, as the XML has them, so that the tests
// can check that one is set and the other is not.
struct FileObject {
  std::string filename;
  std::uint64_t filesize = 0;
  bool alloc = false;
  bool unalloc = false;
  std::string sha256;  // empty: no hashdigest
  std::string origin;
  std::string mtime;
  std::vector<ByteRun> runs;
};

// Fields the document lacks stay empty or 0, so a broken report shows up as failed comparisons in
// the caller.
struct Report {
  std::string version, program, programVersion, commandLine, imageFilename;
  std::uint64_t imageSize = 0;
  std::vector<FileObject> files;
};

// libxml2 returns a new string that the caller has to release with xmlFree. Entities are already
// resolved in it: "&amp;amp;" in the file comes back as "&amp;". A null content gives an empty
// string.
std::string Text(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// An absent attribute and an empty one both give an empty string; pass present to tell them apart.
// The value is a copy that has to be freed here.
std::string Attr(xmlNode* node, const char* name, bool* present = nullptr) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (present) *present = value != nullptr;
  std::string text = value ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  return text;
}

// The type is tested first because the children of an element also include text nodes, such as the
// white space between tags. The namespace is compared by its URI, so the prefix used in the report
// does not matter, and an element without a namespace does not match.
bool Is(xmlNode* node, const char* name, const char* ns = kDfxmlNs) {
  return node->type == XML_ELEMENT_NODE && xmlStrEqual(node->name, reinterpret_cast<const xmlChar*>(name)) &&
         node->ns != nullptr && xmlStrEqual(node->ns->href, reinterpret_cast<const xmlChar*>(ns));
}

// XPath over the document with the DFXML namespace as "d" and ours as "t".
class Query {
 public:
  // XPath 1.0 takes an unprefixed name to mean no namespace, so the paths need a registered prefix
  // even where the document uses a default namespace. The document has to outlive the query.
  explicit Query(xmlDoc* doc) : ctx_(xmlXPathNewContext(doc)) {
    xmlXPathRegisterNs(ctx_, reinterpret_cast<const xmlChar*>("d"), reinterpret_cast<const xmlChar*>(kDfxmlNs));
    xmlXPathRegisterNs(ctx_, reinterpret_cast<const xmlChar*>("t"),
                       reinterpret_cast<const xmlChar*>(cli::kTarnwickXmlNamespace));
  }
  ~Query() { xmlXPathFreeContext(ctx_); }
  // string() yields the text of the first matching node, or an empty string if nothing matches, so
  // a missing element cannot be told from an empty one here.
  std::string String(const std::string& expr) {
    xmlXPathObject* o =
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(("string(" + expr + ")").c_str()), ctx_);
    std::string s = o && o->stringval ? reinterpret_cast<const char*>(o->stringval) : "";
    xmlXPathFreeObject(o);
    return s;
  }
  // Freeing the result object releases the node set but not the elements in it. They belong to the
  // document, so the returned pointers stay valid until xmlFreeDoc.
  std::vector<xmlNode*> Nodes(const std::string& expr) {
    xmlXPathObject* o = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(expr.c_str()), ctx_);
    std::vector<xmlNode*> nodes;
    if (o && o->nodesetval)
      for (int i = 0; i < o->nodesetval->nodeNr; ++i) nodes.push_back(o->nodesetval->nodeTab[i]);
    xmlXPathFreeObject(o);
    return nodes;
  }

 private:
  xmlXPathContext* ctx_;
};

// Reads a report; fails the test when xmllint does not call it well-formed.
Report ReadReport(const fs::path& path) {
  // EXPECT is used because the function returns a value; after a failed check, reading goes on as
  // far as the parser allows.
  const CommandResult lint = RunCommand({"xmllint", "--noout", path.string()});
  EXPECT_EQ(lint.exitCode, 0) << lint.err;
  Report report;
  // XML_PARSE_NONET keeps the parser from fetching anything over the network. The null encoding
  // leaves the choice to the document's own declaration.
  xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr);
  if (doc == nullptr) return report;
  {
    // The query lives in its own block so that its XPath context is freed before the document it
    // refers to.
    Query q(doc);
    report.version = q.String("/d:dfxml/@version");
    report.program = q.String("/d:dfxml/d:creator/d:program");
    report.programVersion = q.String("/d:dfxml/d:creator/d:version");
    report.commandLine = q.String("/d:dfxml/d:creator/d:execution_environment/d:command_line");
    report.imageFilename = q.String("/d:dfxml/d:source/d:image_filename");
    // The leading "0" turns a missing size into 0, where std::stoull would throw on an empty
    // string. It does not alter a real value: "01048576" is read in base 10 as 1048576.
    report.imageSize = std::stoull("0" + q.String("/d:dfxml/d:source/d:image_size"));
    for (xmlNode* fo : q.Nodes("/d:dfxml/d:fileobject")) {
      FileObject f;
      for (xmlNode* c = fo->children; c; c = c->next) {
        if (Is(c, "filename")) f.filename = Text(c);
        // A fileobject without this element keeps the size 0, so an unknown size cannot be seen in
        // the parsed result.
        if (Is(c, "filesize")) f.filesize = std::stoull(Text(c));
        if (Is(c, "alloc")) f.alloc = Text(c) == "1";
        if (Is(c, "unalloc")) f.unalloc = Text(c) == "1";
        if (Is(c, "mtime")) f.mtime = Text(c);
        // The type is checked because a digest of another kind would otherwise overwrite the
        // SHA-256 value.
        if (Is(c, "hashdigest") && Attr(c, "type") == "sha256") f.sha256 = Text(c);
        // origin is no DFXML element; it is looked up in the tool's own namespace.
        if (Is(c, "origin", cli::kTarnwickXmlNamespace)) f.origin = Text(c);
        if (!Is(c, "byte_runs")) continue;
        for (xmlNode* r = c->children; r; r = r->next) {
          if (!Is(r, "byte_run")) continue;
          ByteRun run;
          const std::string fileOffset = Attr(r, "file_offset", &run.hasFileOffset);
          const std::string imgOffset = Attr(r, "img_offset", &run.hasImgOffset);
          // Converted only when present, since std::stoull throws on the empty string an absent
          // attribute gives.
          if (run.hasFileOffset) run.fileOffset = std::stoull(fileOffset);
          if (run.hasImgOffset) run.imgOffset = std::stoull(imgOffset);
          // len is required: without it std::stoull throws and the test fails.
          run.len = std::stoull(Attr(r, "len"));
          // A run with fill="0" has no place on the image and stands for len zero bytes.
          run.zeroFill = Attr(r, "fill") == "0";
          run.resident = Attr(r, "type") == "resident";
          f.runs.push_back(run);
        }
      }
      report.files.push_back(std::move(f));
    }
  }
  xmlFreeDoc(doc);
  return report;
}

std::string Sha256(const fs::path& file) { return RunCommand({"sha256sum", file.string()}).out.substr(0, 64); }

// The bytes a fileobject's runs name on the source image.
std::string BytesOfRuns(const std::string& image, const FileObject& f) {
  std::string bytes;
  for (const ByteRun& r : f.runs) {
    // Runs have to follow each other without gaps, so a run's file offset equals the bytes
    // gathered so far: after a first run of 4096 bytes the next has to start at 4096. A run
    // without file_offset reads as 0 and fits just at the start, so compressed files cannot be
    // checked this way.
    EXPECT_EQ(r.fileOffset, bytes.size()) << f.filename;
    // The bounds test for image runs compares the offset first and then the length with what
    // remains, since the sum of the two could wrap around. In an image of 1000 bytes, a run at 900
    // of length 200 exceeds the remaining 100 and is reported.
    if (r.zeroFill) {
      bytes.append(r.len, '\0');
    } else if (r.imgOffset <= image.size() && r.len <= image.size() - r.imgOffset) {
      bytes.append(image, r.imgOffset, r.len);
    } else {
      // The run adds no bytes, so the final comparison with the written file fails as well.
      ADD_FAILURE() << f.filename << ": run past the image at " << r.imgOffset;
    }
  }
  return bytes;
}

// path below the tree's root -> extents, from `scan --json`.
void CollectExtents(const nlohmann::json& node, const std::string& path, std::map<std::string, nlohmann::json>& out) {
  // The node passed in is not entered itself, so paths start with its children, as in "1
  // FAT12/name", the form the report's filename has. Directories are entered along with files.
  for (const auto& child : node["children"]) {
    const std::string childPath =
        path.empty() ? child["name"].get<std::string>() : path + "/" + child["name"].get<std::string>();
    out[childPath] = child["extents"];
    CollectExtents(child, childPath, out);
  }
}

// The runs of f are the JSON extents (sector, count), cut to the file's size.
void ExpectRunsAreExtents(const FileObject& f, const nlohmann::json& extents) {
  // The expected runs are built first, in the order of the extents, and then compared one by one.
  std::vector<ByteRun> expected;
  std::uint64_t offset = 0;
  for (const auto& e : extents) {
    // Extents past the end of the file get no run, and an empty file is expected to have none.
    if (offset >= f.filesize) break;
    // A failed ASSERT leaves just this function; the caller goes on with its next file.
    ASSERT_TRUE(e.contains("sector")) << e.dump();
    ByteRun r;
    r.imgOffset = e["sector"].get<std::uint64_t>() * 512;
    // The last run ends with the file, not with its cluster. A file of 5000 bytes in two extents
    // of 8 sectors gives runs of 4096 and 904 bytes.
    r.len = std::min<std::uint64_t>(e["count"].get<std::uint64_t>() * 512, f.filesize - offset);
    expected.push_back(r);
    offset += r.len;
  }
  // The sizes have to agree before the loop may index f.runs by expected's length.
  ASSERT_EQ(f.runs.size(), expected.size()) << f.filename;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(f.runs[i].imgOffset, expected[i].imgOffset) << f.filename << " run " << i;
    EXPECT_EQ(f.runs[i].len, expected[i].len) << f.filename << " run " << i;
  }
}

// GoogleTest makes a new fixture object for each test, so each one has its own temporary directory
// and reusing names such as "out" and "report.xml" across tests does no harm.
class CliReportTest : public testing::Test {
 protected:
  CommandResult Cli(std::vector<std::string> args) {
    // args starts with the subcommand; the program path and the global options are put in front of
    // it.
    args.insert(args.begin(), {TARNWICK_CLI_PATH, "--quiet", "--log", (dir_ / "log").string()});
    return RunCommand(args);
  }
  fs::path Unpack(const std::string& fixture, const std::string& name) {
    const fs::path to = dir_ / name;
    const fs::path from = fs::path(TARNWICK_FIXTURES_DIR) / fixture;
    // The single quotes keep the shell from splitting paths that contain spaces.
    EXPECT_EQ(RunCommand({"sh", "-c", "xz -dc '" + from.string() + "' > '" + to.string() + "'"}).exitCode, 0);
    return to;
  }
  // Checks a recover report against DEST and the source image: one
  // fileobject per file written, with its size, digest and bytes.
  Report CheckRecoverReport(const fs::path& reportPath, const fs::path& dest, const fs::path& image) {
    // The check works in both directions: each file found on disk has to have a fileobject, and
    // the equal counts at the end leave no fileobject without a file. The image is read once and
    // used for the runs of every file.
    const Report report = ReadReport(reportPath);
    const std::string bytes = ReadFile(image);
    EXPECT_EQ(report.version, "1.2.0");
    EXPECT_EQ(report.program, "tarnwick-cli");
    EXPECT_EQ(report.programVersion, TARNWICK_VERSION);
    EXPECT_EQ(report.imageFilename, image.string());
    EXPECT_EQ(report.imageSize, bytes.size());
    // The blanks on both sides make sure that the subcommand itself is found and not a part of a
    // path.
    EXPECT_NE(report.commandLine.find(" recover "), std::string::npos) << report.commandLine;
    std::map<std::string, const FileObject*> byName;
    // The map holds pointers into report.files, which does not change while they are in use.
    for (const FileObject& f : report.files) byName[f.filename] = &f;
    // Two fileobjects of the same name share one key, so the map comes out smaller than the list.
    EXPECT_EQ(byName.size(), report.files.size()) << "a file listed twice";
    std::size_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dest)) {
      if (!entry.is_regular_file()) continue;
      ++written;
      const std::string rel = fs::relative(entry.path(), dest).string();
      const auto it = byName.find(rel);
      if (it == byName.end()) {
        ADD_FAILURE() << "no fileobject for " << rel;
        continue;
      }
      const FileObject& f = *it->second;
      EXPECT_EQ(f.filesize, fs::file_size(entry.path())) << rel;
      EXPECT_EQ(f.sha256, Sha256(entry.path())) << rel;
      // This holds for fixtures in which no recovered file is empty, because a file without data
      // would have no runs to show.
      EXPECT_FALSE(f.runs.empty()) << rel;
      // EXPECT_TRUE on the comparison keeps a mismatch from printing the whole contents of both
      // files, as EXPECT_EQ would.
      EXPECT_TRUE(BytesOfRuns(bytes, f) == ReadFile(entry.path())) << rel << ": the runs do not hold the file";
    }
    EXPECT_EQ(written, report.files.size());
    return report;
  }

  TempDir dir_;
};

TEST_F(CliReportTest, DeletedFatRecovery) {
  const fs::path image = Unpack("fat/fat12.img.xz", "fat12.img");
  const fs::path dest = dir_ / "out";
  const fs::path reportPath = dir_ / "report.xml";
  const CommandResult r =
      Cli({"recover", "--mode", "deleted", "--report", reportPath.string(), image.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const Report report = CheckRecoverReport(reportPath, dest, image);
  // Makes sure that the loop below has files to check.
  ASSERT_GE(report.files.size(), 5u);

  const CommandResult scan = Cli({"scan", "--mode", "deleted", "--json", image.string()});
  ASSERT_EQ(scan.exitCode, 0) << scan.err;
  std::map<std::string, nlohmann::json> extents;
  // The extents come from a separate scan of the same image, so report and listing are two outputs
  // held against each other.
  CollectExtents(nlohmann::json::parse(scan.out)["root"], "", extents);
  bool umlauts = false;
  for (const FileObject& f : report.files) {
    EXPECT_EQ(f.origin, "deleted") << f.filename;
    EXPECT_TRUE(f.unalloc && !f.alloc) << f.filename;
    // The length fixes the form of the time: 10 characters of date, the T, 8 of time, the point, 7
    // digits of fraction and the Z make 28.
    EXPECT_EQ(f.mtime.size(), 28u) << f.filename << ": " << f.mtime;  // 2023-05-01T12:34:56.0000000Z
    // At least one name has to come through with its umlauts as UTF-8; the flag is tested after
    // the loop.
    umlauts = umlauts || f.filename.find("Grüße aus Köln.txt") != std::string::npos;
    // The report names a file by its path below the destination. Finding that path in the scan's
    // tree shows that the recovery kept the names of the tree.
    const auto it = extents.find(f.filename);
    ASSERT_NE(it, extents.end()) << f.filename << " is not in the scan's tree";
    ExpectRunsAreExtents(f, it->second);
  }
  EXPECT_TRUE(umlauts);

  // scan --report: the same files and runs, named by their path in the
  // tree, without digests.
  const fs::path scanReport = dir_ / "scan.xml";
  ASSERT_EQ(Cli({"scan", "--mode", "deleted", "--report", scanReport.string(), image.string()}).exitCode, 0);
  const Report listed = ReadReport(scanReport);
  std::map<std::string, const FileObject*> byPath;
  for (const FileObject& f : listed.files) {
    EXPECT_TRUE(f.sha256.empty()) << f.filename;
    byPath[f.filename] = &f;
  }
  EXPECT_EQ(listed.files.size(), report.files.size());
}

// NTFS: plain files read back from their runs; data kept in a file record
// is a resident run of the file's size inside the image (the record's
// sector-end fix-ups make its raw bytes differ there, so only its place is
// checked); a compressed file's runs are its compressed units, given without
// file offsets.
TEST_F(CliReportTest, NtfsResidentAndCompressedRuns) {
  const fs::path image = Unpack("ntfs/deleted.img.xz", "ntfs.img");
  const fs::path dest = dir_ / "out";
  const fs::path reportPath = dir_ / "report.xml";
  const CommandResult r =
      Cli({"recover", "--mode", "deleted", "--report", reportPath.string(), image.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // CheckRecoverReport does not fit here: it compares the raw bytes of the runs for every file,
  // which holds for the plain ones alone. The size and digest checks are repeated in the loop
  // instead.
  const Report report = ReadReport(reportPath);
  const std::string bytes = ReadFile(image);
  int resident = 0, compressed = 0, plain = 0;
  for (const FileObject& f : report.files) {
    const fs::path written = dest / f.filename;
    ASSERT_TRUE(fs::is_regular_file(written)) << f.filename;
    EXPECT_EQ(f.filesize, fs::file_size(written)) << f.filename;
    EXPECT_EQ(f.sha256, Sha256(written)) << f.filename;
    ASSERT_FALSE(f.runs.empty()) << f.filename;
    // none_of is true for an empty list, so the ASSERT before it is needed to keep a file without
    // runs from counting as compressed.
    const bool isCompressed =
        std::none_of(f.runs.begin(), f.runs.end(), [](const ByteRun& b) { return b.hasFileOffset; });
    // Tested first, so that a resident run counts as resident whether or not it has a file offset.
    if (f.runs[0].resident) {
      ++resident;
      ASSERT_EQ(f.runs.size(), 1u) << f.filename;
      EXPECT_EQ(f.runs[0].len, f.filesize) << f.filename;
      EXPECT_LT(f.runs[0].imgOffset + f.runs[0].len, bytes.size()) << f.filename;
      EXPECT_LT(f.filesize, 1024u) << f.filename;  // a value that fits in its record
    } else if (isCompressed) {
      ++compressed;
      EXPECT_NE(f.filename.find("compressed/"), std::string::npos) << f.filename;
    } else {
      ++plain;
      EXPECT_TRUE(BytesOfRuns(bytes, f) == ReadFile(written)) << f.filename << ": the runs do not hold the file";
    }
  }
  // The counters show that the fixture reached each of the three branches; otherwise a kind could
  // vanish from the report unnoticed.
  EXPECT_GT(plain, 0);
  EXPECT_GT(compressed, 0);
  EXPECT_GT(resident, 0);
}

TEST_F(CliReportTest, PartitionRunsAreAbsoluteOnTheDisk) {
  const fs::path disk = Unpack("partition/mbr.img.xz", "mbr.img");
  const fs::path dest = dir_ / "out";
  const fs::path reportPath = dir_ / "report.xml";
  const CommandResult r = Cli({"recover", "--mode", "deleted", "--partition", "1", "--report", reportPath.string(),
                               disk.string(), dest.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Read back out of the whole disk: the runs count from the disk's start.
  const Report report = CheckRecoverReport(reportPath, dest, disk);
  ASSERT_GE(report.files.size(), 5u);
  // The partition starts at sector 2048, which is byte 1048576, so no run may lie before it. An
  // offset counted from the start of the volume could.
  for (const FileObject& f : report.files)
    for (const ByteRun& run : f.runs) EXPECT_GE(run.imgOffset, 2048u * 512) << f.filename;
}

// Camera photos on a quick-formatted card are carved back. With the file
// size limit below the two largest, those two fail (exit 1): the report is
// still written and lists only the files written whole.
TEST_F(CliReportTest, CarvedPhotosAndFailedFiles) {
  const fs::path card = dir_ / "card.img";
  const std::string img = card.string();
  // The commands are joined by && so that the first failure ends the preparation. The card is
  // formatted, gets a directory and then the photos.
  std::string make = "truncate -s 64M '" + img + "' && mkfs.fat -F 32 -n CARD '" + img + "' >/dev/null && mmd -i '" +
                     img + "' ::/DCIM && mcopy -i '" + img + "'";
  std::vector<std::uintmax_t> sizes;
  for (const auto& f : fs::directory_iterator(fs::path(TARNWICK_FIXTURES_DIR) / "camera"))
    if (f.path().extension() == ".jpg") {
      make += " '" + f.path().string() + "'";
      // The sizes serve later as the number of photos to be found and to count those above the
      // limit.
      sizes.push_back(fs::file_size(f.path()));
    }
  // The second mkfs.fat writes empty tables and an empty root directory but leaves the data area
  // as it is. The photos are still on the card while no directory entry names them, so they can be
  // found by their contents alone.
  make += " ::/DCIM/ && mkfs.fat -F 32 -n CARD '" + img + "' >/dev/null";
  ASSERT_EQ(RunCommand({"sh", "-c", make}).exitCode, 0);

  const fs::path dest = dir_ / "out";
  const fs::path reportPath = dir_ / "report.xml";
  const CommandResult all = Cli({"recover", "--report", reportPath.string(), img, dest.string()});
  ASSERT_EQ(all.exitCode, 0) << all.err;
  const Report report = CheckRecoverReport(reportPath, dest, card);
  EXPECT_EQ(report.files.size(), sizes.size());
  for (const FileObject& f : report.files) {
    EXPECT_EQ(f.origin, "carved") << f.filename;
    EXPECT_TRUE(f.unalloc && !f.alloc) << f.filename;
  }

  // 64 blocks of 512 bytes: files above 32 KiB cannot be written.
  const std::size_t large =
      static_cast<std::size_t>(std::count_if(sizes.begin(), sizes.end(), [](std::uintmax_t s) { return s > 32768; }));
  // Without a photo above the limit the run would not fail and the test would prove nothing.
  ASSERT_GT(large, 0u);
  const fs::path limited = dir_ / "limited";
  const fs::path limitedReport = dir_ / "limited.xml";
  // Arguments after the script become $0, $1 and so on, so exec starts the tool with its own
  // arguments. Ignoring XFSZ is inherited through exec: a write past the limit then returns an
  // error to the tool instead of a signal killing it. The limit applies to any file the tool
  // writes, so the log and the report have to stay below 32 KiB too.
  const CommandResult r =
      RunCommand({"sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"", TARNWICK_CLI_PATH, "--quiet", "--log",
                  (dir_ / "log2").string(), "recover", "--report", limitedReport.string(), img, limited.string()});
  // Exit code 1 means here that the recovery ran to its end with some files failed, unlike the 2
  // expected for a refused command.
  ASSERT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("failed: "), std::string::npos) << r.err;
  const Report partial = ReadReport(limitedReport);
  EXPECT_EQ(partial.files.size(), sizes.size() - large);
  for (const FileObject& f : partial.files) {
    EXPECT_LE(f.filesize, 32768u) << f.filename;
    EXPECT_EQ(f.sha256, Sha256(limited / f.filename)) << f.filename;
  }
}

// The directory "missing" does not exist, so the report cannot be created. Empty standard output
// and the absent destination show that neither a listing nor a recovery was begun.
TEST_F(CliReportTest, UnwritableReportEndsBeforeScanning) {
  const fs::path image = Unpack("fat/fat12.img.xz", "fat12.img");
  const fs::path dest = dir_ / "out";
  const std::string bad = (dir_ / "missing" / "report.xml").string();
  const CommandResult rec = Cli({"recover", "--mode", "deleted", "--report", bad, image.string(), dest.string()});
  EXPECT_EQ(rec.exitCode, 2);
  EXPECT_NE(rec.err.find("cannot write the report '" + bad + "'"), std::string::npos) << rec.err;
  EXPECT_EQ(rec.out, "");
  EXPECT_FALSE(fs::exists(dest));
  const CommandResult scan = Cli({"scan", "--mode", "deleted", "--report", bad, image.string()});
  EXPECT_EQ(scan.exitCode, 2);
  EXPECT_EQ(scan.out, "");
  EXPECT_FALSE(fs::exists(bad));

  // A report onto the source itself is refused before it is opened.
  const std::string before = Sha256(image);
  // The same path is given as report and as source. Opening it for writing would cut the image, so
  // the unchanged checksum below matters as much as the exit code.
  const CommandResult onSource = Cli({"scan", "--mode", "deleted", "--report", image.string(), image.string()});
  EXPECT_EQ(onSource.exitCode, 2);
  EXPECT_NE(onSource.err.find("report '" + image.string() + "' is the source image"), std::string::npos)
      << onSource.err;
  EXPECT_EQ(Sha256(image), before);
}

// The long name of a deleted file rewritten on the disk to hold XML's
// special characters a FAT long name may hold ("<" and the double quote it
// may not: DfxmlReportTest has those), an unpaired surrogate and a control
// character.
TEST_F(CliReportTest, NamesWithXmlSpecialsStayValid) {
  const fs::path image = dir_ / "names.img";
  const std::string img = image.string();
  // The name has 13 characters, exactly what one long-name entry holds, so there is a single entry
  // to patch. It is too long for a short name, which becomes ABCDEF~1.
  test::WriteFile(dir_ / "abcdefghijklm", "hello");
  ASSERT_EQ(
      RunCommand({"sh", "-c",
                  "truncate -s 8M '" + img + "' && mkfs.fat -n NAMES '" + img + "' >/dev/null && mcopy -i '" + img +
                      "' '" + (dir_ / "abcdefghijklm").string() + "' ::/ && mdel -i '" + img + "' ::/abcdefghijklm"})
          .exitCode,
      0);
  std::string bytes = ReadFile(image);
  // A deleted entry's first byte is 0xE5.
  const std::size_t found = bytes.find("BCDEF~1");
  // Deleting replaced the first letter, so the search goes without the A. The position has to be
  // above 32 because the long-name entry starts 33 bytes before it.
  ASSERT_TRUE(found != std::string::npos && found > 32);
  // A second match would leave it open which entry belongs to the file.
  ASSERT_EQ(bytes.find("BCDEF~1", found + 1), std::string::npos);
  const std::size_t shortEntry = found - 1;
  ASSERT_EQ(static_cast<unsigned char>(bytes[shortEntry]), 0xE5);
  // The one long-name entry (13 UTF-16 characters: 5 at offset 1, 6 at 14,
  // 2 at 28) lies just before the short entry.
  const std::size_t lfn = shortEntry - 32;
  // Replaces character k, counted from 0, of the long name in little-endian order. k = 3 lies at
  // offset 1 + 6 = 7, k = 7 at 14 + 4 = 18. The old letter is checked first, 'a' + k, which proves
  // that the offset is right. The checksum in a long-name entry covers the short name, so it still
  // matches after the change.
  const auto set = [&](std::size_t k, char16_t c) {
    const std::size_t at = lfn + (k < 5 ? 1 + 2 * k : k < 11 ? 14 + 2 * (k - 5) : 28 + 2 * (k - 11));
    ASSERT_EQ(bytes[at], static_cast<char>('a' + k));
    bytes[at] = static_cast<char>(c & 0xFF);
    bytes[at + 1] = static_cast<char>(c >> 8);
  };
  set(1, u'&');
  set(3, u'\'');
  set(7, 0xD800);
  set(9, 0x01);
  // bytes keeps the patched image, so the runs can be read out of it at the end.
  test::WriteFile(image, bytes);

  const fs::path reportPath = dir_ / "report.xml";
  const CommandResult r = Cli({"scan", "--mode", "deleted", "--report", reportPath.string(), img});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string raw = ReadFile(reportPath);
  // Searched in the raw text because parsing would hide the escaping: the ampersand has to be
  // written as an entity, while the apostrophe may stand as it is.
  EXPECT_NE(raw.find(">1 FAT12/a&amp;c'efg"), std::string::npos) << raw;
  const Report report = ReadReport(reportPath);
  // Character 7 was the unpaired surrogate and arrives as U+FFFD, the bytes EF BF BD. Character 9
  // was the control character and arrives as the four visible characters \x01. The other letters
  // keep their places.
  const std::string expected = "1 FAT12/a&c'efg\xEF\xBF\xBDi\\x01klm";
  const auto it = std::find_if(report.files.begin(), report.files.end(),
                               [&](const FileObject& f) { return f.filename == expected; });
  ASSERT_NE(it, report.files.end()) << raw;
  EXPECT_EQ(it->filesize, 5u);
  EXPECT_EQ(it->origin, "deleted");
  EXPECT_EQ(BytesOfRuns(bytes, *it), "hello");
}

// Builds a run list from pairs of start cluster and length in clusters, in the order given, and
// hands its ownership to the caller.
std::unique_ptr<IDataRunList> NtfsRuns(std::initializer_list<DataRun> runs) {
  auto list = std::make_unique<CNoneResidentNTFSDataRunList>();
  for (const DataRun& r : runs) list->AddRun(r.start, r.length);
  return list;
}

// A hand-made NTFS tree: names no FAT volume may hold, a file with a
// sparse run, a resident one, a compressed one and a carved one.
TEST(DfxmlReportTest, RunsOfEveryKindAndNamesWithXmlSpecials) {
  FileSystemTreePtr root(new CFileSystemNode(new CMyFileProperties(u"Root", kAttrDirectory)));
  auto* fs = new CFileSystemNode(new CMyFileProperties(u"1 NTFS", kAttrDirectory));
  // The partition starts at sector 100 and has 8 sectors per cluster, so a cluster is 4096 bytes.
  // The sector base in the header below is added to the 100.
  fs->SetPartitionLocation(100, 8);
  fs->SetFileSystemType(kFsNtfs);
  root->AddChild(fs);
  auto* sparse = new test::TestFileProperties(u"<a href=\"x\">&amp;.jpg", 5000);
  sparse->SetStatus(kStatusDeleted);
  // One stored cluster and two sparse ones make 12288 bytes, more than the file's 5000, so the
  // report has to cut the sparse run.
  auto runs = std::make_unique<CNoneResidentNTFSDataRunList>();
  runs->AddRun(10, 1);
  runs->AddRun(kSparseRunStart, 2);
  sparse->SetRuns(std::move(runs));
  fs->AddChild(new CFileNode(sparse));
  auto* resident = new test::TestFileProperties(u"small.txt", 12);
  // Resident data is given by a sector and a byte offset, not by clusters: sector 4242 of the same
  // base as the partition's start, and 0x98 bytes into it.
  resident->SetRuns(std::make_unique<CResidentNTFSDataRunList>(4242, 0x98));
  fs->AddChild(new CFileNode(resident));
  auto* compressed = new test::TestFileProperties(u"packed.bin", 100000, kAttrCompressed);
  compressed->SetStatus(kStatusDeleted);
  // Three stored clusters and 13 sparse ones form one NTFS compression unit of 16 clusters, 65536
  // bytes.
  auto units = std::make_unique<CNoneResidentNTFSDataRunList>();
  units->AddRun(20, 3);
  units->AddRun(kSparseRunStart, 13);
  compressed->SetRuns(std::move(units));
  fs->AddChild(new CFileNode(compressed));
  auto* carved = new test::TestFileProperties(u"f0000200.jpg", 700);
  carved->SetStatus(kStatusCarved);
  auto sectors = std::make_unique<CNoneResidentNTFSDataRunList>();
  sectors->AddRun(25, 1);
  carved->SetRuns(std::move(sectors));
  fs->AddChild(new CFileNode(carved));

  // A size the scan could not tell, and cluster numbers that no 64-bit
  // byte offset can hold, as a hostile record may give.
  auto* unknown = new test::TestFileProperties(u"unknown.bin", -1);
  unknown->SetRuns(NtfsRuns({{30, 1}}));
  fs->AddChild(new CFileNode(unknown));
  auto* hostile = new test::TestFileProperties(u"hostile.bin", 3 * 4096);
  // INT64_MAX / 4 is about 2^61 clusters; times 4096 bytes that is about 2^73 and does not fit in
  // 64 bits. The run at cluster 32 would fit, and it stands last to show that nothing after the
  // impossible one is reported.
  hostile->SetRuns(NtfsRuns({{31, 1}, {-1, -5}, {INT64_MAX / 4, 1}, {32, 1}}));
  fs->AddChild(new CFileNode(hostile));

  // The last value is the sector at which the tree's sector 0 lies on the image. The image size is
  // just passed through to the report: the runs expected below lie beyond 1048576 bytes.
  cli::ReportHeader header{"tarnwick-cli scan '<&>' \x01", "disk<1>.img", 1u << 20, 2048};
  std::vector<cli::ReportFile> files = cli::ListedFiles(*root, nullptr, {});
  // Has to hold before files[0] is touched. Files are listed in the order they were added, so the
  // first is the sparse one, and it alone gets a digest.
  ASSERT_EQ(files.size(), 6u);
  files[0].sha256 = std::string(64, 'a');
  TempDir dir;
  test::WriteFile(dir / "r.xml", cli::MakeDfxml(header, files));
  const Report report = ReadReport(dir / "r.xml");
  EXPECT_EQ(report.commandLine, "tarnwick-cli scan '<&>' \xEF\xBF\xBD");  // a control character cannot be kept
  EXPECT_EQ(report.imageFilename, "disk<1>.img");
  EXPECT_EQ(report.imageSize, 1u << 20);
  ASSERT_EQ(report.files.size(), 6u);
  // Looking up an unknown name with operator[] gives a null pointer, which the ASSERT_NE after
  // each lookup catches.
  std::map<std::string, const FileObject*> byName;
  for (const FileObject& f : report.files) byName[f.filename] = &f;
  // Byte 1099776, the start of the partition on the image, from which the cluster offsets below
  // are counted.
  const std::uint64_t volume = (2048 + 100) * 512ull;

  // The name itself contains the text "&amp;", so it survives only if the writer escapes its
  // ampersand as well and the parser undoes that once.
  const FileObject* a = byName["1 NTFS/<a href=\"x\">&amp;.jpg"];
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->origin, "deleted");
  EXPECT_EQ(a->sha256, std::string(64, 'a'));
  ASSERT_EQ(a->runs.size(), 2u);  // 4096 bytes of cluster 10, then 904 bytes of zeros
  // Cluster 10 lies 40960 bytes into the volume, at byte 1140736 of the image.
  EXPECT_TRUE(a->runs[0].hasImgOffset && a->runs[0].imgOffset == volume + 10 * 4096 && a->runs[0].len == 4096);
  EXPECT_TRUE(a->runs[1].zeroFill && !a->runs[1].hasImgOffset && a->runs[1].len == 904);
  EXPECT_EQ(a->runs[1].fileOffset, 4096u);

  const FileObject* small = byName["1 NTFS/small.txt"];
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->origin, "live");
  EXPECT_TRUE(small->alloc && !small->unalloc);
  EXPECT_TRUE(small->sha256.empty());
  ASSERT_EQ(small->runs.size(), 1u);
  // (2048 + 4242) * 512 + 152 is byte 3220632. The partition's 100 sectors are not added here.
  EXPECT_EQ(small->runs[0].imgOffset, (2048 + 4242) * 512ull + 0x98);
  EXPECT_EQ(small->runs[0].len, 12u);

  // Compressed units are given whole, without offsets in the file.
  const FileObject* packed = byName["1 NTFS/packed.bin"];
  ASSERT_NE(packed, nullptr);
  ASSERT_EQ(packed->runs.size(), 2u);
  // Stored units are checked at their full 12288 bytes and the sparse rest at 53248, although the
  // file's size is 100000: cutting to the size applies to plain data, not to compressed units.
  EXPECT_TRUE(!packed->runs[0].hasFileOffset && packed->runs[0].imgOffset == volume + 20 * 4096 &&
              packed->runs[0].len == 3 * 4096);
  EXPECT_TRUE(packed->runs[1].zeroFill && packed->runs[1].len == 13 * 4096);

  const FileObject* photo = byName["1 NTFS/f0000200.jpg"];
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->origin, "carved");
  EXPECT_TRUE(photo->unalloc && !photo->alloc);
  ASSERT_EQ(photo->runs.size(), 1u);
  // The carved file's cluster holds 4096 bytes; the run is cut to the 700 of the file.
  EXPECT_EQ(photo->runs[0].len, 700u);

  const FileObject* unknownSize = byName["1 NTFS/unknown.bin"];
  ASSERT_NE(unknownSize, nullptr);
  // The file has a run list, but without a known size there is nothing to cut it to, so no runs
  // are given.
  EXPECT_TRUE(unknownSize->runs.empty());
  // The raw text is searched because ReadReport turns a missing filesize into 0 as well.
  EXPECT_EQ(cli::MakeDfxml(header, files).find("<filesize>0</filesize>"), std::string::npos);

  // The negative run is skipped; the list ends at the cluster past 2^64 bytes.
  const FileObject* bad = byName["1 NTFS/hostile.bin"];
  ASSERT_NE(bad, nullptr);
  // Of the four runs given just the first one remains.
  ASSERT_EQ(bad->runs.size(), 1u);
  EXPECT_EQ(bad->runs[0].imgOffset, volume + 31 * 4096);
}

// The replacement is U+FFFD, the bytes EF BF BD. Tab, newline and carriage return are the control
// characters below 0x20 that XML 1.0 allows, so they pass.
TEST(XmlTextTest, KeepsValidTextAndReplacesWhatXmlCannotHold) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain & <x> \"q\"", "plain & <x> \"q\""},  // escaping is the writer's job
      {"tab\tnl\ncr\r", "tab\tnl\ncr\r"},
      {"Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x93\xB7",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xF0\x9F\x93\xB7"},
      {std::string("a\x01"
                   "b\x1F"
                   "c\0d",
                   7),
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"
       "c\xEF\xBF\xBD"
       "d"},
      {"latin1 \xE9t\xE9", "latin1 \xEF\xBF\xBDt\xEF\xBF\xBD"},  // not UTF-8
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},          // truncated sequence
      {"long \xC0\xAF", "long \xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong "/"
      {"sur \xED\xA0\x80", "sur \xEF\xBF\xBD"},                  // encoded surrogate
      {"nonchar \xEF\xBF\xBF", "nonchar \xEF\xBF\xBD"},          // U+FFFF
  };
  // The cut and overlong sequences give one replacement per byte, two for E2 82 and two for C0 AF,
  // while a complete three-byte sequence for a forbidden code point gives a single one. In the
  // table, the explicit length 7 keeps the text after the zero byte, and the split literals stop a
  // hex escape from taking in the letter that follows.
  for (const auto& c : cases) EXPECT_EQ(cli::XmlText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tarnwick

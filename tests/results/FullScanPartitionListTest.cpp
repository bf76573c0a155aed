// The full-scan partition list on crafted candidate sets: the 60-row cap,
// at most 8 auto-checked suggestions, the "Show More" switch, refused
// checks, the cell texts and colours; and the two result-tree steps of the
// full scan: AttachRawFiles and AddFat32Alternatives on a crafted FAT32
// tree.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Text.h"
#include "fat/FatFileProperties.h"
#include "raw/FileTypeRegistry.h"
#include "raw/RawTree.h"
#include "recovery/IntelligentSearch.h"
#include "results/FullScanPartitionList.h"
#include "results/ResultTree.h"
#include "scan/FileNode.h"
#include "scan/ScanOptions.h"

namespace tarnwick {
namespace {

std::unique_ptr<CFATSearchedPartitionInfo> Fat(std::int64_t start, std::int64_t sectors, std::int64_t folders) {
  auto c = std::make_unique<CFATSearchedPartitionInfo>();
  c->fileSystemType = kFsFat32;
  c->sectorsPerCluster = 8;
  c->originalFirstSector = start;
  c->firstSector = start + 100;
  c->sectorCount = sectors;
  c->indexMatches = folders;
  c->score = 30;
  return c;
}

// count candidates side by side (non-overlapping), scored by the
// combined scan: those that fit are all selected.
ScoredCandidateList SideBySide(int count) {
  PartitionCandidateList list;
  for (int i = 0; i < count; ++i) list.push_back(Fat(i * 1000, 1000, 10 + i));
  ScoredCandidateList scored = ScoreCandidates(std::move(list));
  SelectCandidates(scored, static_cast<std::uint64_t>(count) * 1000);
  return scored;
}

int Checked(const std::vector<FullScanPartitionRow>& rows) {
  int n = 0;
  for (const FullScanPartitionRow& r : rows) n += r.checked ? 1 : 0;
  return n;
}

TEST(FullScanPartitionListTest, SeventyFoundShowSixtyRowsAndEightChecked) {
  const ScoredCandidateList scored = SideBySide(70);
  for (const ScoredCandidate& c : scored) ASSERT_TRUE(c.selected);

  // As the page starts: suggested only, auto-checked, at most 8.
  const std::vector<FullScanPartitionRow> start = ListFullScanPartitions(scored, true, true);
  ASSERT_EQ(start.size(), 8u);
  EXPECT_EQ(Checked(start), 8);
  for (std::size_t i = 0; i < start.size(); ++i) EXPECT_EQ(start[i].candidate, i);  // best first

  // Every found partition: 60 rows, still 8 checked.
  const std::vector<FullScanPartitionRow> all = ListFullScanPartitions(scored, false, true);
  ASSERT_EQ(all.size(), kMaxFullScanPartitionRows);
  EXPECT_EQ(Checked(all), 8);
  EXPECT_TRUE(all[7].checked);
  EXPECT_FALSE(all[8].checked);
  EXPECT_EQ(all[8].rankClass, kRankSuggested);

  // Without auto-check every suggestion is listed, none checked.
  const std::vector<FullScanPartitionRow> plain = ListFullScanPartitions(scored, true, false);
  EXPECT_EQ(plain.size(), kMaxFullScanPartitionRows);
  EXPECT_EQ(Checked(plain), 0);
}

TEST(FullScanPartitionListTest, OverlappingCandidatesAreListedButNotSuggested) {
  // Three candidates over the same sectors and one beside them: the best of
  // the three and the one beside are selected.
  PartitionCandidateList list;
  list.push_back(Fat(0, 1000, 2));     // r = 2 * 30 + 30 = 90
  list.push_back(Fat(0, 1000, 50));    // the strongest
  list.push_back(Fat(500, 1000, 5));   // overlaps it
  list.push_back(Fat(2000, 1000, 1));  // beside
  auto zero = Fat(4000, 10, 0);
  zero->score = 0;  // no evidence at all: scores 0
  list.push_back(std::move(zero));
  ScoredCandidateList scored = ScoreCandidates(std::move(list));
  SelectCandidates(scored, 5000);

  FullScanPartitionListModel model(scored);
  ASSERT_EQ(model.GetRowCount(), 2);  // suggested only
  EXPECT_EQ(scored[model.Rows()[0].candidate].partition->indexMatches, 50);
  EXPECT_EQ(scored[model.Rows()[1].candidate].partition->originalFirstSector, 2000);
  EXPECT_EQ(model.CheckedCount(), 2u);

  model.SetShowMore(true);
  ASSERT_EQ(model.GetRowCount(), 5);
  EXPECT_EQ(model.CheckedCount(), 2u);  // the same two, checked again
  int possible = 0, other = 0;
  for (int row = 0; row < model.GetRowCount(); ++row) {
    const int rank = model.Rows()[static_cast<std::size_t>(row)].rankClass;
    EXPECT_EQ(model.GetCheckState(row) == kListChecked, rank == kRankSuggested) << row;
    possible += rank == kRankPossible ? 1 : 0;
    other += rank == kRankOther ? 1 : 0;
    const Rgb colour = model.GetTextColor(row);
    EXPECT_EQ(colour, rank == kRankSuggested  ? MakeRgb(0, 160, 0)
                      : rank == kRankPossible ? MakeRgb(160, 109, 0)
                                              : MakeRgb(30, 30, 30));
  }
  EXPECT_EQ(possible, 2);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(model.GetText(4, kPartitionColumnSuggested), u"0%");

  // An unchecked overlapping row checked by hand survives "Show More" off
  // only when it is still listed: it is not, so two stay checked.
  model.ToggleCheck(2, kListChecked);
  EXPECT_EQ(model.CheckedCount(), 3u);
  model.SetShowMore(false);
  EXPECT_EQ(model.GetRowCount(), 2);
  EXPECT_EQ(model.CheckedCount(), 2u);
}

TEST(FullScanPartitionListTest, TheEngineMayRefuseACheck) {
  const ScoredCandidateList scored = SideBySide(3);
  std::vector<std::u16string> asked;
  FullScanPartitionListModel model(scored, [&](std::size_t candidate, const std::u16string& name, bool checked) {
    asked.push_back(name + (checked ? u"+" : u"-"));
    return candidate != 1;  // the second one is refused
  });
  ASSERT_EQ(model.GetRowCount(), 3);
  EXPECT_EQ(model.GetCheckState(0), kListChecked);
  EXPECT_EQ(model.GetCheckState(1), kListUnchecked);
  EXPECT_EQ(model.GetCheckState(2), kListChecked);
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"Partition 1 FAT32+", u"Partition 2 FAT32+", u"Partition 3 FAT32+"}));
  model.ToggleCheck(0, kListUnchecked);
  EXPECT_EQ(model.GetCheckState(0), kListUnchecked);
  model.ToggleCheck(1, kListChecked);
  EXPECT_EQ(model.GetCheckState(1), kListUnchecked);
  EXPECT_EQ(model.CheckedCandidates(), (std::vector<std::size_t>{2}));
}

TEST(FullScanPartitionListTest, CellTextsFlagsAndColumns) {
  auto fat = Fat(63, 69632, 7);
  fat->fileSystemType = kFsFat16;
  fat->volumeLabel = u"CARD";
  fat->rawFileMatches = 3;
  fat->evidence = kFatEvidenceFat16Boot | kFatEvidenceFirstFat | kFatEvidenceUseFirstFat | kFatEvidenceSecondFat;
  auto ntfs = std::make_unique<CSearchedNTFSPartitionInfo>();
  ntfs->fileSystemType = kFsNtfs;
  ntfs->firstSector = 80325;
  ntfs->originalFirstSector = 80325;
  ntfs->sectorCount = 32130;
  ntfs->sectorsPerCluster = 8;
  ntfs->indexMatches = 1;
  ntfs->mftRecordSector = 80325 + 32;
  ScoredCandidateList scored;
  scored.push_back({std::move(fat), 1.0, true});
  scored.push_back({std::move(ntfs), 0.666, true});
  FullScanPartitionListModel model(scored);
  ASSERT_EQ(model.GetRowCount(), 2);

  EXPECT_EQ(model.GetText(0, kPartitionColumnName), u"Partition 1 FAT16");
  EXPECT_EQ(model.GetText(0, kPartitionColumnLabel), u"CARD");
  EXPECT_EQ(model.GetText(0, kPartitionColumnStartLba), u"63");  // the partition start, not the data start
  EXPECT_EQ(model.GetNumber(0, kPartitionColumnSize), 69632 * 512);
  EXPECT_EQ(model.GetText(0, kPartitionColumnSuggested), u"100%");
  EXPECT_EQ(model.GetText(0, kPartitionColumnOptions), u"\tFAT1\tFAT2");
  EXPECT_EQ(model.GetText(0, kPartitionColumnFilesMatch), u"3");
  EXPECT_EQ(model.GetText(0, kPartitionColumnFoldersMatch), u"7");
  EXPECT_EQ(model.GetFlags(0), 0x80);

  EXPECT_EQ(model.GetText(1, kPartitionColumnName), u"Partition 2 NTFS");
  EXPECT_EQ(model.GetText(1, kPartitionColumnLabel), u"");
  EXPECT_EQ(model.GetText(1, kPartitionColumnStartLba), u"80325");
  EXPECT_EQ(model.GetText(1, kPartitionColumnSuggested), u"67%");
  EXPECT_EQ(model.GetText(1, kPartitionColumnOptions), u"\t$MFT Only");
  static_cast<CSearchedNTFSPartitionInfo&>(*scored[1].partition).mftRecordSector = -1;
  EXPECT_EQ(model.GetText(1, kPartitionColumnOptions), u"");

  // The FAT flags: only the two "may use" bits move.
  model.SetFlags(0, 0x200 | 0x1);
  EXPECT_EQ(model.GetFlags(0), 0x200);
  EXPECT_EQ(static_cast<CFATSearchedPartitionInfo&>(*scored[0].partition).evidence,
            kFatEvidenceFat16Boot | kFatEvidenceFirstFat | kFatEvidenceSecondFat | kFatEvidenceUseSecondFat);
  model.SetFlags(1, 1);
  EXPECT_EQ(model.GetFlags(1), 1);

  const auto& columns = FullScanPartitionColumns();
  std::vector<std::u16string> titles;
  for (const FullScanPartitionColumnInfo& c : columns) titles.emplace_back(c.title);
  EXPECT_EQ(titles, (std::vector<std::u16string>{u"Partition", u"Label", u"Start LBA", u"Size", u"Suggested",
                                                 u"Options", u"Files Match", u"Folders Match"}));
  EXPECT_EQ(columns[3].kind, kColumnSize);
  EXPECT_EQ(FullScanFileSystemName(kFsExFat), u"exFAT");
  EXPECT_EQ(FullScanFileSystemName(kFsUnknown), u"Unknown");
  EXPECT_EQ(SuggestedPercent(0.125), 13);
}

// ---- result-tree steps ----

CFATFileProperties* FatFile(CFileNode* parent, std::u16string_view name, std::int64_t size, std::int64_t cluster,
                            std::int64_t clusters) {
  auto* p = new CFATFileProperties(name, 0x20);
  p->SetSize(size);
  p->SetTimes(1, 2, 3);
  FatRunCollector runs;
  runs.Add(cluster, clusters);
  p->SetDataRuns(runs.Take());
  parent->AddChild(new CFileNode(p));
  return p;
}

void AddRaw(RawFileSet& set, std::uint64_t sector, const char16_t* extension) {
  auto r = std::make_unique<CRawFileInfo>();
  r->startSector = sector;
  r->size = 4096;
  r->type = FindFileTypeByExtension(extension)->type;
  set.insert(std::move(r));
}

std::string Names(const CFileNode* folder) {
  std::string s;
  for (const CFileNode* c = folder->firstChild; c; c = c->nextSibling)
    s += (s.empty() ? "" : ",") + ToUtf8(c->properties->GetNameView());
  return s;
}

TEST(FullScanResultTreeTest, Fat32AlternativesFollowTheirFile) {
  // Data start 1000, one sector per cluster. IMG_0001.JPG starts at
  // cluster index 10: sector 1010. The carved files at 1010 + 65536 and
  // 1010 + 131072 are JPEGs on the same low 16 bits.
  CFATSearchedPartitionInfo candidate;
  candidate.fileSystemType = kFsFat32;
  candidate.firstSector = 1000;
  candidate.originalFirstSector = 900;
  candidate.sectorCount = 150000;  // ends at 150900
  candidate.sectorsPerCluster = 1;
  RawFileSet raw;
  AddRaw(raw, 1010, u"JPG");           // the file's own start: no alternative
  AddRaw(raw, 1010 + 65536, u"JPG");   // alternative
  AddRaw(raw, 1010 + 131072, u"JPG");  // alternative
  AddRaw(raw, 1010 + 196608, u"JPG");  // past the candidate's end
  AddRaw(raw, 1011 + 65536, u"JPG");   // other low bits
  AddRaw(raw, 5000 + 65536, u"PNG");   // the low bits of NOTES.XYZ's start
  AddRaw(raw, 2000 + 65536, u"PNG");   // a PNG on DOC.JPG's low bits: wrong type

  auto* fs = new CFileSystemNode(new CMyFileProperties(u"1 FAT32", kAttrDirectory));
  fs->SetFileSystemType(kFsFat32);
  fs->SetPartitionLocation(1000, 1);
  TreePtr tree(fs);
  auto* rawFiles = new CFileSystemNode(new CMyFileProperties(u"Raw Files", kAttrDirectory));
  rawFiles->SetFileSystemType(kFsRaw);
  fs->AddChild(rawFiles);
  FatFile(rawFiles, u"FILE001.JPG", 3000, 10, 6);  // never looked at
  auto* dcimProps = new CFATFileProperties(u"DCIM", kAttrDirectory);
  auto* dcim = new CFileNode(dcimProps);
  fs->AddChild(dcim);
  FatFile(dcim, u"NOTES.XYZ", 100, 4000, 1);
  FatFile(dcim, u"DOC.JPG", 100, 1000, 1);
  CFATFileProperties* photo = FatFile(dcim, u"IMG_0001.JPG", 3000, 10, 6);
  photo->SetCheckState(2);
  ASSERT_EQ(Names(dcim), "IMG_0001.JPG,DOC.JPG,NOTES.XYZ");

  EXPECT_EQ(AddFat32Alternatives(fs, candidate, raw), 2u);
  EXPECT_EQ(Names(dcim), "IMG_0001.JPG,IMG_0001#2.JPG,IMG_0001#2.JPG,DOC.JPG,NOTES.XYZ");
  EXPECT_EQ(Names(rawFiles), "FILE001.JPG");
  const CFileNode* first = dcim->firstChild->nextSibling;
  const CFileNode* second = first->nextSibling;
  for (const CFileNode* alt : {first, second}) {
    EXPECT_EQ(alt->parent, dcim);
    EXPECT_EQ(alt->properties->GetSize(), 3000);
    EXPECT_EQ(alt->properties->GetCheckState(), 2);
    FileTime written = 0;
    alt->properties->GetWriteTime(written);
    EXPECT_EQ(written, 2u);
    ASSERT_NE(alt->properties->GetDataRunList(), nullptr);
    ASSERT_EQ(alt->properties->GetDataRunList()->Runs().size(), 1u);
  }
  // Runs count clusters from the data start; 3000 bytes are 6 clusters.
  EXPECT_EQ(first->properties->GetDataRunList()->Runs()[0], (DataRun{65546, 6}));
  EXPECT_EQ(second->properties->GetDataRunList()->Runs()[0], (DataRun{131082, 6}));

  // A name without an extension names no type: nothing is added.
  TreePtr plain(new CFileSystemNode(new CMyFileProperties(u"2 FAT32", kAttrDirectory)));
  FatFile(plain.get(), u"IMG0001", 512, 10, 1);
  RawFileSet none;
  EXPECT_EQ(AddFat32Alternatives(plain.get(), candidate, none), 0u);
  EXPECT_EQ(AddFat32Alternatives(plain.get(), candidate, raw), 0u);  // no extension: no type
  EXPECT_EQ(Names(plain.get()), "IMG0001");
}

TEST(FullScanResultTreeTest, AlternativesOfOneFileAreBounded) {
  // Twenty carved JPEGs on the low 16 bits of the file's start: sixteen
  // entries at most.
  CFATSearchedPartitionInfo candidate;
  candidate.fileSystemType = kFsFat32;
  candidate.firstSector = 1000;
  candidate.sectorCount = 4000000;
  candidate.sectorsPerCluster = 1;
  RawFileSet raw;
  for (std::uint64_t k = 1; k <= 20; ++k) AddRaw(raw, 1010 + k * 65536, u"JPG");
  TreePtr tree(new CFileSystemNode(new CMyFileProperties(u"1 FAT32", kAttrDirectory)));
  FatFile(tree.get(), u"A.JPG", 512, 10, 1);
  EXPECT_EQ(AddFat32Alternatives(tree.get(), candidate, raw), 16u);
  int entries = 0;
  for (const CFileNode* c = tree->firstChild; c; c = c->nextSibling) ++entries;
  EXPECT_EQ(entries, 17);
}

TEST(FullScanResultTreeTest, AttachRawFilesPutsTheCarvedFilesFirst) {
  ScanOptions& options = GetScanOptions();
  const ScanOptions saved = options;
  options.rawFileTypes = {FindFileTypeByExtension(u"JPG")->type};
  options.recoverRawFiles = 1;
  RawFileSet raw;
  AddRaw(raw, 100, u"JPG");
  AddRaw(raw, 300, u"PNG");  // not enabled
  CRawFileSetIterator files(&raw);
  FileSystemTreePtr root = MakeResultRoot();
  auto* other = new CFileNode(new CMyFileProperties(u"1 FAT32", kAttrDirectory));
  root->AddChild(other);
  ASSERT_TRUE(AttachRawFiles(&files, nullptr, root.get(), nullptr));
  ASSERT_NE(root->firstChild, nullptr);
  EXPECT_EQ(root->firstChild->properties->GetNameView(), u"Raw Files");
  EXPECT_EQ(root->firstChild->GetFileSystemType(), kFsRaw);
  EXPECT_EQ(root->firstChild->nextSibling, other);
  const SelectionStats stats = CountSelectionStats(root->firstChild);
  EXPECT_EQ(stats.files, 1);

  // RAW files switched off: nothing is attached.
  options.recoverRawFiles = 0;
  FileSystemTreePtr empty = MakeResultRoot();
  EXPECT_FALSE(AttachRawFiles(&files, nullptr, empty.get(), nullptr));
  EXPECT_EQ(empty->firstChild, nullptr);
  options = saved;
}

TEST(FullScanResultTreeTest, AppendChildLinksLast) {
  FileSystemTreePtr root = MakeResultRoot();
  auto* a = new CFileNode(new CMyFileProperties(u"a"));
  auto* b = new CFileNode(new CMyFileProperties(u"b"));
  AppendChild(root.get(), a);
  AppendChild(root.get(), b);
  EXPECT_EQ(Names(root.get()), "a,b");
  AppendChild(root.get(), a);  // moved to the end
  EXPECT_EQ(Names(root.get()), "b,a");
  EXPECT_EQ(a->parent, root.get());
}

}  // namespace
}  // namespace tarnwick

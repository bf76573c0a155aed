#include "core/Texts.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace tarnwick {

namespace {

struct TextEntry {
  int id;
  const char16_t* text;
};

// Built-in English texts, sorted by number.
constexpr TextEntry kEnglish[] = {
    {110, u"3GP Multimedia file(.3gp)"},
    {111, u"Audio Streaming Format file(.asf)"},
    {112, u"AU file(.au)"},
    {113, u"Audio Video Interleave file(.avi)"},
    {114, u"Musical Instrument Digital Interface file(.mid)"},
    {115, u"MOV Multimedia file(.mov)"},
    {116, u"MP3 Music file(.mp3)"},
    {117, u"MP4 Multimedia file(.mp4)"},
    {118, u"ShockWave Flash file(.swf)"},
    {119, u"WAVE Multimedia file(.wav)"},
    {121, u"3d Studio Max file(.max)"},
    {123, u"Adobe Illustrator file(.ai)"},
    {124, u"Bitmap file(.bmp)"},
    {125, u"COREL Draw file(.cdr)"},
    {127, u"Corel Draw Vector Image file(.cmx)"},
    {128, u"Canon Raw graphics file(.crw)"},
    {130, u"AutoCAD Drawing file(.dwg)"},
    {131, u"AutoCad DX File(.dxf)"},
    {132, u"Enhanced Metafile(.emf)"},
    {133, u"Encapsulated Postscript file(.eps)"},
    {134, u"Freehand 10 file(.fh11)"},
    {135, u"GIF graphics file(.gif)"},
    {136, u"Icon file(.ico)"},
    {137, u"JPEG Graphics file(.jpg.jpeg)"},
    {138, u"Portable Network Graphic file(.png)"},
    {139, u"Adobe Photoshop file(.psd)"},
    {143, u"Tagged Image File(.tif)"},
    {144, u"Microsoft Word Document(.doc)"},
    {146, u"HTML Documents file(.htm/.html)"},
    {148, u"Microsoft Project file(.mpp)"},
    {149, u"Microsoft OneNote file(.one)"},
    {150, u"Adobe Portable Document(.pdf)"},
    {151, u"Microsoft PowerPoint Presentation file(.ppt)"},
    {152, u"Microsoft Publisher Document(.pub)"},
    {153, u"Rich Text Document(.rtf)"},
    {155, u"Microsoft Visio Drawing(.vsd)"},
    {158, u"Microsoft Excel XML Documents(.xls)"},
    {160, u"Cabinet file(.cab)"},
    {161, u"CHM file(.chm)"},
    {163, u"GZIP compression file(.gz)"},
    {165, u"RAR compression file(.rar)"},
    {166, u"TAR archive file(.tar)"},
    {167, u"Zip compression file(.zip)"},
    {168, u"Outlook Express Email file(.dbx)"},
    {169, u"Outlook Email file(.pst)"},
    {170, u"Access Project file(.adp)"},
    {171, u"Access Database file(.mdb)"},
    {173, u"Graphics"},
    {174, u"Documents"},
    {175, u"Archives"},
    {176, u"Multimedia"},
    {177, u"Email"},
    {178, u"Databases and Financials"},
    {209, u"Root"},
    {236, u"Name"},
    {237, u"Size"},
    {238, u"File Type"},
    {239, u"Modification Time"},
    {240, u"Files Count"},
    {241, u"Create Time"},
    {242, u"Last Access Time"},
    {281, u"Volume"},
    {282, u"Device"},
    {283, u"Drive"},
    {284, u"Capacity"},
    {285, u"Information"},
    {1501, u"Dispose RAW files..."},
    {1502, u"Raw Files"},
    {1601, u"Reading partition information..."},
    {1602, u"Building FAT directory tree..."},
    {1604, u"Building files to directory..."},
    {1607, u"Reading FAT partition parameters..."},
    {1608, u"LOST DIR"},
    {1610, u"Get NTFS file properties..."},
    {1702, u"Building NTFS directory tree..."},
    {1703, u"Reading NTFS meta information..."},
    {1705, u"LostFiles"},
    {3200, u"Date taken"},
    {3300, u"SCAN"},
    {3301, u"Macromedia Flash Video file(.flv)"},
    {3302, u"OGG audio(.ogg)"},
    {3303, u"Ogg video file(.ogv)"},
    {3304, u"Ogg video file(.ogm)"},
    {3305, u"matroska file(.mkv)"},
    {3306, u"webm file(.webm)"},
    {3307, u"ebml file(.ebml)"},
    {3308, u"Magic Lantern Video(.mlv)"},
    {3309, u"Adaptive Multi-Rate(.amr)"},
    {3310, u"Fruity Loop file(.flp)"},
    {3311, u"Cannon raw image(.cr2)"},
    {3312, u"Sony raw image(.arw)"},
    {3313, u"Sony raw image(.sr2)"},
    {3314, u"Cannon raw image(.dng)"},
    {3315, u"Cineon image file(.dpx)"},
    {3316, u"HEIF image(.heic)"},
    {3317, u"AV1 image file(.avif)"},
    {3318, u"Canon raw image(.cr3)"},
    {3319, u"WebP image(.webp)"},
    {3320, u"Fujifilm raw image(.raf)"},
    {3321, u"Nikon raw image(.nef)"},
    {3322, u"Olympus raw image(.orf)"},
    {3323, u"Panasonic raw image(.rw2)"},
    {3324, u"Pentax raw image(.pef)"},
    {3325, u"Minolta raw image(.mrw)"},
    {3326, u"DjVu file(.djv)"},
    {3327, u"7zip archive file(.7z)"},
    {3328, u"File folder"},
    {3335, u"MPEG transport stream(.mts)"},
    {4300, u"Verdict"},
    {4301, u"intact"},
    {4302, u"reassembled (%d pieces)"},
    {4303, u"damaged (%d %)"},
    {4304, u"not checked"},
};

}  // namespace

std::u16string_view EnglishText(int id) {
  const auto it = std::lower_bound(std::begin(kEnglish), std::end(kEnglish), id,
                                   [](const TextEntry& e, int key) { return e.id < key; });
  if (it == std::end(kEnglish) || it->id != id) return {};
  return it->text;
}

std::vector<int> EnglishTextIds() {
  std::vector<int> ids;
  for (const TextEntry& e : kEnglish) ids.push_back(e.id);
  return ids;
}

namespace {
InterfaceTextLookup gInterfaceLookup = nullptr;
}  // namespace

void SetInterfaceTextLookup(InterfaceTextLookup lookup) { gInterfaceLookup = lookup; }

std::u16string InterfaceText(int id) {
  if (gInterfaceLookup != nullptr) return gInterfaceLookup(id);
  return std::u16string(EnglishText(id));
}

bool EnglishTextsSorted() {
  return std::is_sorted(std::begin(kEnglish), std::end(kEnglish),
                        [](const TextEntry& a, const TextEntry& b) { return a.id < b.id; });
}

}  // namespace tarnwick

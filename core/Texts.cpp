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

bool EnglishTextsSorted() {
  return std::is_sorted(std::begin(kEnglish), std::end(kEnglish),
                        [](const TextEntry& a, const TextEntry& b) { return a.id < b.id; });
}

}  // namespace tarnwick

#include "raw/FileTypeRegistry.h"

#include <algorithm>
#include <array>

#include "core/Texts.h"

namespace tarnwick {

namespace {

constexpr FileTypeEntry kRegistry[] = {
    {1, 1, u"3GP", 110, u"3GP Multimedia file(.3gp)"},
    {5, 1, u"ASF", 111, u"Audio Streaming Format file(.asf)"},
    {6, 1, u"AU", 112, u"AU file(.au)"},
    {7, 1, u"AVI", 113, u"Audio Video Interleave file(.avi)"},
    {35, 1, u"MID", 114, u"Musical Instrument Digital Interface file(.mid)"},
    {39, 1, u"MOV", 115, u"MOV Multimedia file(.mov)"},
    {40, 1, u"MP3", 116, u"MP3 Music file(.mp3)"},
    {41, 1, u"MP4", 117, u"MP4 Multimedia file(.mp4)"},
    {57, 1, u"SWF", 118, u"ShockWave Flash file(.swf)"},
    {62, 1, u"WAV", 119, u"WAVE Multimedia file(.wav)"},
    {73, 1, u"FLV", 3301, u"Macromedia Flash Video file(.flv)"},
    {74, 1, u"OGG", 3302, u"OGG audio(.ogg)"},
    {76, 1, u"OGV", 3303, u"Ogg video file(.ogv)"},
    {75, 1, u"OGM", 3304, u"Ogg video file(.ogm)"},
    {77, 1, u"MKV", 3305, u"matroska file(.mkv)"},
    {78, 1, u"WEBM", 3306, u"webm file(.webm)"},
    {79, 1, u"EBML", 3307, u"ebml file(.ebml)"},
    {80, 1, u"MLV", 3308, u"Magic Lantern Video(.mlv)"},
    {81, 1, u"AMR", 3309, u"Adaptive Multi-Rate(.amr)"},
    {84, 1, u"FLP", 3310, u"Fruity Loop file(.flp)"},
    // Camcorders' MPEG transport streams, after the older numbers.
    {95, 1, u"MTS", 3335, u"MPEG transport stream(.mts)"},
    {34, 2, u"MAX", 121, u"3d Studio Max file(.max)"},
    {4, 2, u"AI", 123, u"Adobe Illustrator file(.ai)"},
    {8, 2, u"BMP", 124, u"Bitmap file(.bmp)"},
    {10, 2, u"CDR", 125, u"COREL Draw file(.cdr)"},
    {13, 2, u"CMX", 127, u"Corel Draw Vector Image file(.cmx)"},
    {21, 2, u"DWG", 130, u"AutoCAD Drawing file(.dwg)"},
    {22, 2, u"DXF", 131, u"AutoCad DX File(.dxf)"},
    {23, 2, u"EMF", 132, u"Enhanced Metafile(.emf)"},
    {24, 2, u"EPS", 133, u"Encapsulated Postscript file(.eps)"},
    {26, 2, u"FH11", 134, u"Freehand 10 file(.fh11)"},
    {27, 2, u"GIF", 135, u"GIF graphics file(.gif)"},
    {31, 2, u"ICO", 136, u"Icon file(.ico)"},
    {32, 2, u"JPG", 137, u"JPEG Graphics file(.jpg.jpeg)"},
    {46, 2, u"PNG", 138, u"Portable Network Graphic file(.png)"},
    {49, 2, u"PSD", 139, u"Adobe Photoshop file(.psd)"},
    {15, 2, u"CRW", 128, u"Canon Raw graphics file(.crw)"},
    {69, 2, u"CR2", 3311, u"Cannon raw image(.cr2)"},
    {71, 2, u"ARW", 3312, u"Sony raw image(.arw)"},
    {72, 2, u"SR2", 3313, u"Sony raw image(.sr2)"},
    {70, 2, u"DNG", 3314, u"Cannon raw image(.dng)"},
    {59, 2, u"TIF", 143, u"Tagged Image File(.tif)"},
    {83, 2, u"DPX", 3315, u"Cineon image file(.dpx)"},
    // Photo formats of today's cameras and phones, after the older numbers.
    {85, 2, u"HEIC", 3316, u"HEIF image(.heic)"},
    {86, 2, u"AVIF", 3317, u"AV1 image file(.avif)"},
    {87, 2, u"CR3", 3318, u"Canon raw image(.cr3)"},
    {88, 2, u"WEBP", 3319, u"WebP image(.webp)"},
    {89, 2, u"RAF", 3320, u"Fujifilm raw image(.raf)"},
    {90, 2, u"NEF", 3321, u"Nikon raw image(.nef)"},
    {91, 2, u"ORF", 3322, u"Olympus raw image(.orf)"},
    {92, 2, u"RW2", 3323, u"Panasonic raw image(.rw2)"},
    {93, 2, u"PEF", 3324, u"Pentax raw image(.pef)"},
    {94, 2, u"MRW", 3325, u"Minolta raw image(.mrw)"},
    {20, 3, u"DOC", 144, u"Microsoft Word Document(.doc)"},
    {11, 3, u"CHM", 161, u"CHM file(.chm)"},
    {30, 3, u"HTM", 146, u"HTML Documents file(.htm/.html)"},
    {42, 3, u"MPP", 148, u"Microsoft Project file(.mpp)"},
    {44, 3, u"ONE", 149, u"Microsoft OneNote file(.one)"},
    {45, 3, u"PDF", 150, u"Adobe Portable Document(.pdf)"},
    {47, 3, u"PPT", 151, u"Microsoft PowerPoint Presentation file(.ppt)"},
    {48, 3, u"PUB", 152, u"Microsoft Publisher Document(.pub)"},
    {55, 3, u"RTF", 153, u"Rich Text Document(.rtf)"},
    {61, 3, u"VSD", 155, u"Microsoft Visio Drawing(.vsd)"},
    {66, 3, u"XLS", 158, u"Microsoft Excel XML Documents(.xls)"},
    {82, 3, u"DJV", 3326, u"DjVu file(.djv)"},
    {9, 4, u"CAB", 160, u"Cabinet file(.cab)"},
    {28, 4, u"GZ", 163, u"GZIP compression file(.gz)"},
    {53, 4, u"RAR", 165, u"RAR compression file(.rar)"},
    {58, 4, u"TAR", 166, u"TAR archive file(.tar)"},
    {67, 4, u"ZIP", 167, u"Zip compression file(.zip)"},
    {68, 4, u"7Z", 3327, u"7zip archive file(.7z)"},
    {18, 5, u"DBX", 168, u"Outlook Express Email file(.dbx)"},
    {51, 5, u"PST", 169, u"Outlook Email file(.pst)"},
    {2, 6, u"ADP", 170, u"Access Project file(.adp)"},
    {36, 6, u"MDB", 171, u"Access Database file(.mdb)"},
};

char16_t Upper(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Upper(x) == Upper(y);
         });
}

// Other spellings of an extension that name the same type.
struct Alias {
  std::u16string_view extension;
  int type;
};
constexpr Alias kAliases[] = {{u"JPEG", 32}, {u"TIFF", 59}, {u"HTML", 30}, {u"HEIF", 85}};

}  // namespace

std::span<const FileTypeEntry> FileTypeRegistry() { return kRegistry; }

const FileTypeEntry* FindFileType(int type) {
  for (const FileTypeEntry& e : kRegistry)
    if (e.type == type) return &e;
  return nullptr;
}

const FileTypeEntry* FindFileTypeByExtension(std::u16string_view extension) {
  if (extension.empty()) return nullptr;
  for (int list = 1; list <= kFileTypeListCount; ++list)
    for (const FileTypeEntry& e : kRegistry)
      if (e.list == list && EqualNoCase(e.extension, extension)) return &e;
  for (const Alias& a : kAliases)
    if (EqualNoCase(a.extension, extension)) return FindFileType(a.type);
  return nullptr;
}

const FileTypeEntry* FindFileTypeOfName(std::u16string_view name) {
  const std::size_t dot = name.rfind(u'.');
  if (dot == std::u16string_view::npos) return nullptr;
  return FindFileTypeByExtension(name.substr(dot + 1));
}

int CategoryTextId(int list) {
  switch (list) {
    case kListMultimedia: return kTextCategoryMultimedia;
    case kListGraphics: return kTextCategoryGraphics;
    case kListDocuments: return kTextCategoryDocuments;
    case kListArchives: return kTextCategoryArchives;
    case kListEmail: return kTextCategoryEmail;
    case kListDatabases: return kTextCategoryDatabases;
    default: return 0;
  }
}

}  // namespace tarnwick

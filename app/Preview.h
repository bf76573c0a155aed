// Previews of one found file: the checks that refuse a preview, and the
// "File Preview" dialog with its text, hexadecimal and picture views over
// the file's bytes (read back from the scanned device into memory).
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QImage>
#include <cstdint>
#include <vector>

class QTabWidget;
class QLabel;

namespace tarnwick {
class CFileNode;
class IStorageDev;
}  // namespace tarnwick

namespace tarnwick::app {

// Largest file previewed: 80 MiB.
inline constexpr std::int64_t kMaxPreviewBytes = 0x5000000;

// Preview texts.
enum PreviewText : int {
  kTextCannotPreview = 231,
  kTextCannotPreviewFolder = 232,
  kTextCannotPreviewEncrypted = 233,
  kTextPreviewTooBig = 234,
  kTextPreviewFailed = 235,
  kTextPreviewTabText = 258,
  kTextPreviewTabHex = 259,
  kTextPreviewTabPicture = 260,
  kTextHexOffset = 261,
  kTextNotAPicture = 317,
  kTextPreviewTitle = 330,
  kTextBinaryFile = 4000,
};

// Whether the Text tab says a file is binary instead of drawing it: a NUL
// byte in its first 64 KiB (text in a single-byte code page, which the
// view shows, never holds one; pictures, videos, archives and programs all
// do). Text with a few control characters stays text.
inline constexpr std::size_t kBinaryCheckBytes = 64 * 1024;
bool LooksBinary(const std::uint8_t* data, std::size_t size);
// The most a picture is decoded at for the Picture tab.
inline constexpr int kPreviewPictureMaxWidth = 1920;
inline constexpr int kPreviewPictureMaxHeight = 1440;

// The text that refuses a preview of node, or 0 when it may be previewed.
int PreviewRefusal(const CFileNode* node);

// Where the lines of a buffer start: 0, and after every line feed whose
// preceding byte is below 0x80 (the second byte of a double-byte character
// is never taken for a line end). Built in 1 MiB pieces.
std::vector<std::size_t> BuildLineIndex(const std::uint8_t* data, std::size_t size);
// One row of the hexadecimal view: "%08X" offset, the bytes as "%02X " with
// one more space after the eighth, and the characters (below 30, and those that
// have no glyph, such as DEL and the C1 controls, as ".").
struct HexRow {
  QString offset;
  QString bytes;
  QString characters;
};
HexRow MakeHexRow(const std::uint8_t* data, std::size_t size, std::size_t row);

// Reads the file and shows it; refusals and read failures are messages.
// True when the dialog was shown.
bool PreviewFile(QWidget* parent, IStorageDev& device, const CFileNode& node);

class DRTextViewer : public QAbstractScrollArea {
 public:
  DRTextViewer(const std::vector<std::uint8_t>& bytes, QWidget* parent = nullptr);
  int LineCount() const { return static_cast<int>(lines_.size()); }
  QString Line(int index) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  const std::vector<std::uint8_t>& data_;
  std::vector<std::size_t> lines_;
};

class DRHexViewer : public QAbstractScrollArea {
 public:
  DRHexViewer(const std::vector<std::uint8_t>& bytes, QWidget* parent = nullptr);
  int RowCount() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Layout();
  const std::vector<std::uint8_t>& data_;
};

class DRFilePreviewDlg : public QDialog {
 public:
  DRFilePreviewDlg(std::vector<std::uint8_t> bytes, const QString& name, QWidget* parent = nullptr);
  QTabWidget* Tabs() const { return tabs_; }
  DRTextViewer* TextView() const { return text_; }  // null for a binary file
  bool IsBinary() const { return text_ == nullptr; }
  DRHexViewer* HexView() const { return hex_; }
  bool IsPicture() const { return !image_.isNull(); }
  QSize PictureSize() const { return image_.size(); }

 private:
  std::vector<std::uint8_t> data_;
  QImage image_;
  QTabWidget* tabs_ = nullptr;
  DRTextViewer* text_ = nullptr;
  DRHexViewer* hex_ = nullptr;
};

}  // namespace tarnwick::app

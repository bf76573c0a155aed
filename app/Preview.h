// Previews of found files: the checks that refuse a preview, what a preview
// shows of a file's bytes, and the "File Preview" dialog with its text,
// hexadecimal and picture views, which moves through the files of the list
// it was opened from. The bytes are read back from the scanned device and
// decoded by the browser's preview worker (PreviewLoader.h); the dialog
// says it is loading meanwhile and never waits for it.
#pragma once

#include <QAbstractScrollArea>
#include <QDialog>
#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;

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
  kTextPreviewLoading = 4010,
  kTextPreviewPrevious = 4011,
  kTextPreviewNext = 4012,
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

// What the dialog shows of one file. Made on any thread (no widget, no
// pixmap), so that the interface thread only puts it in place.
struct PreviewContent {
  std::vector<std::uint8_t> bytes;
  bool binary = false;              // the Text tab says so instead of drawing it
  std::vector<std::size_t> lines;   // BuildLineIndex of a text file
  QSize pictureSize;                // as decoded; empty: not a picture
  QImage shown;                     // as the Picture tab draws it
  int failure = 0;                  // the text that says why nothing was read
};
// The bytes of a file named name, made ready to show; stop is asked between
// the steps (decode, line index, scaling), which are skipped once it answers
// true.
PreviewContent MakePreviewContent(std::vector<std::uint8_t> bytes, const QString& name,
                                  const std::function<bool()>& stop = {});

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

class CPreviewLoader;

// Previews files[index] (the files of the list it was opened from, in its
// order, so that Previous and Next move through them). A refusal of the
// file opened first is a message; after that, refusals and read failures
// are said in the dialog. shown (may be empty) hears the index of every file
// the dialog moves to. True when the dialog was shown.
bool PreviewFile(QWidget* parent, CPreviewLoader& loader, std::vector<const CFileNode*> files, int index,
                 const std::function<void(int index)>& shown = {});

class DRTextViewer : public QAbstractScrollArea {
 public:
  DRTextViewer(const std::vector<std::uint8_t>& bytes, QWidget* parent = nullptr);
  // With the line index made already (off the interface thread).
  DRTextViewer(const std::vector<std::uint8_t>& bytes, std::vector<std::size_t> lines, QWidget* parent = nullptr);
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
  // One file's bytes, shown at once.
  DRFilePreviewDlg(std::vector<std::uint8_t> bytes, const QString& name, QWidget* parent = nullptr);
  // files[index], loaded by loader; Previous and Next move through files.
  DRFilePreviewDlg(CPreviewLoader& loader, std::vector<const CFileNode*> files, int index,
                   QWidget* parent = nullptr);
  ~DRFilePreviewDlg() override;

  // Shows files[index]: the dialog says it is loading until the worker has
  // read it (an answer for a file shown before is dropped).
  void ShowFile(int index);
  // Hears the index of every file the dialog moves to.
  void SetShownHandler(std::function<void(int index)> f) { onShown_ = std::move(f); }
  int CurrentFile() const { return current_; }
  bool Loading() const { return loading_; }
  // The text said in place of the tabs (loading, refusal, failure); 0: the
  // tabs are shown.
  int StatusText() const { return status_; }
  QPushButton* PreviousButton() const { return previous_; }
  QPushButton* NextButton() const { return next_; }

  QTabWidget* Tabs() const { return tabs_; }
  DRTextViewer* TextView() const { return text_; }  // null for a binary file
  bool IsBinary() const { return content_ != nullptr && content_->binary; }
  DRHexViewer* HexView() const { return hex_; }
  bool IsPicture() const { return content_ != nullptr && !content_->shown.isNull(); }
  QSize PictureSize() const { return content_ != nullptr ? content_->pictureSize : QSize(); }
  std::size_t ByteCount() const { return content_ != nullptr ? content_->bytes.size() : 0; }

 private:
  void Build(bool navigation);
  void ClearViews();
  void ShowContent(std::shared_ptr<PreviewContent> content);
  void ShowStatus(int text);
  void UpdateNavigation();

  CPreviewLoader* loader_ = nullptr;
  std::vector<const CFileNode*> files_;
  std::function<void(int)> onShown_;
  int current_ = -1;
  std::uint64_t ticket_ = 0;
  bool loading_ = false;
  int status_ = 0;
  std::shared_ptr<PreviewContent> content_;
  QStackedWidget* stack_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QTabWidget* tabs_ = nullptr;
  DRTextViewer* text_ = nullptr;
  DRHexViewer* hex_ = nullptr;
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
  QLabel* position_ = nullptr;
};

}  // namespace tarnwick::app

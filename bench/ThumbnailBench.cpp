// Thumbnails as the browser's grid makes them, one after another on one
// thread: photos and HEIF read whole into memory, decoded and scaled into
// the 157 x 93 image area by DecodeThumbnail; camera raws and videos read in
// pieces through a seekable source (here a file, on a card the device),
// counting the bytes the 64 KiB blocks they touch hold: what the browser's
// reader (recovery/FileRangeReader) takes from the device for them.
//   thumbnail_bench FILE...
// Prints each file's time, picture size and bytes read, and the total.
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "app/Thumbnails.h"

namespace {

class FileSource : public tarnwick::app::IMediaSource {
 public:
  explicit FileSource(const char* path) : fd_(open(path, O_RDONLY)) {
    if (fd_ >= 0) size_ = static_cast<std::uint64_t>(lseek(fd_, 0, SEEK_END));
  }
  ~FileSource() override {
    if (fd_ >= 0) close(fd_);
  }
  std::uint64_t Size() const override { return size_; }
  std::int64_t Read(std::uint64_t offset, void* out, std::size_t length) override {
    const ssize_t n = pread(fd_, out, length, static_cast<off_t>(offset));
    for (std::uint64_t b = offset / kBlock; n > 0 && b <= (offset + static_cast<std::uint64_t>(n) - 1) / kBlock; ++b)
      blocks_.insert(b);
    return n;
  }
  std::uint64_t Taken() const {
    std::uint64_t bytes = 0;
    for (const std::uint64_t b : blocks_) bytes += std::min(kBlock, size_ - b * kBlock);
    return bytes;
  }

 private:
  static constexpr std::uint64_t kBlock = 64 * 1024;
  int fd_;
  std::uint64_t size_ = 0;
  std::set<std::uint64_t> blocks_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnwick::app;
  QCoreApplication app(argc, argv);
  qint64 totalNs = 0;
  int made = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const MediaKind kind = MediaKindOfName(QString::fromStdString(name).toStdU16String());
    QImage image;
    std::uint64_t size = 0;
    std::uint64_t taken = 0;
    QElapsedTimer clock;
    if (ReadsInPieces(kind)) {
      FileSource source(argv[i]);
      size = source.Size();
      clock.start();
      image = DecodeThumbnail(kind, source);
      taken = source.Taken();
    } else {
      clock.start();
      std::ifstream in(argv[i], std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      size = taken = bytes.size();
      image = DecodeThumbnail(kind, bytes);
    }
    const qint64 ns = clock.nsecsElapsed();
    totalNs += ns;
    if (!image.isNull()) ++made;
    std::printf("%s\t%dx%d\t%.1f ms\t%llu of %llu bytes read\n", argv[i], image.width(), image.height(),
                static_cast<double>(ns) / 1e6, static_cast<unsigned long long>(taken),
                static_cast<unsigned long long>(size));
  }
  std::printf("total\t%d of %d thumbnails\t%.1f ms\n", made, argc - 1, static_cast<double>(totalNs) / 1e6);
  return made == argc - 1 ? 0 : 1;
}

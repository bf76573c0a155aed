// Thumbnails of photos as the browser's grid makes them: each file's bytes
// in memory, decoded and scaled into the 157 x 93 image area by
// DecodeThumbnail, one after another on one thread.
//   thumbnail_bench FILE...
// Prints each file's time and the total.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/Thumbnails.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qint64 totalNs = 0;
  int made = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QElapsedTimer clock;
    clock.start();
    const QImage image = tarnwick::app::DecodeThumbnail(bytes);
    const qint64 ns = clock.nsecsElapsed();
    totalNs += ns;
    if (!image.isNull()) ++made;
    std::printf("%s\t%dx%d\t%.1f ms\n", argv[i], image.width(), image.height(), static_cast<double>(ns) / 1e6);
  }
  std::printf("total\t%d of %d thumbnails\t%.1f ms\n", made, argc - 1, static_cast<double>(totalNs) / 1e6);
  return made == argc - 1 ? 0 : 1;
}

// The browser's preview worker: it reads a found file whole through its
// extents from the scanned device and makes what the preview dialog shows of
// it (MakePreviewContent: the picture decoded, the line index built), off
// the interface thread. The read asks before every piece whether the file
// is still wanted, so a newer request or Cancel stops it within a piece; a
// result that is no longer wanted is never delivered.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class QObject;

namespace tarnwick {
class CFileNode;
class IStorageDev;
}  // namespace tarnwick

namespace tarnwick::app {

struct PreviewContent;

class CPreviewLoader {
 public:
  // ticket: the one Load gave; content: what was read (its failure set
  // when the file could not be read).
  using Done = std::function<void(std::uint64_t ticket, std::shared_ptr<PreviewContent> content)>;

  explicit CPreviewLoader(IStorageDev& device);
  // Stops the read in progress at its next piece and waits for the worker
  // (at most the decode of one picture).
  ~CPreviewLoader();
  CPreviewLoader(const CPreviewLoader&) = delete;
  CPreviewLoader& operator=(const CPreviewLoader&) = delete;

  // Loads node, shown under name, for receiver, in place of any earlier
  // load: done is called on receiver's thread by a queued call, unless a
  // newer Load or a Cancel came first. The node must outlive the loader;
  // receiver must call Cancel before it goes. Gives the load's ticket.
  std::uint64_t Load(const CFileNode& node, const QString& name, QObject* receiver, Done done);
  // The newest load is no longer wanted (its read stops at the next piece).
  void Cancel();

  // For tests: loads whose read stopped at a piece because they were no
  // longer wanted, and whether the worker is reading or decoding now.
  int StoppedReads() const;
  bool Busy() const;
  // Holds every read at its next piece until released (or until its load is
  // no longer wanted).
  void HoldReads(bool hold);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread worker_;
};

}  // namespace tarnwick::app

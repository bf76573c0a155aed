#include "app/PreviewLoader.h"

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/Preview.h"
#include "app/QuitCallback.h"
#include "platform/Log.h"
#include "recovery/RecoveryWriter.h"
#include "scan/FileNode.h"

namespace tarnwick::app {

namespace {

struct Request {
  std::uint64_t ticket = 0;
  const CFileNode* node = nullptr;
  QString name;
  QObject* receiver = nullptr;
  CPreviewLoader::Done done;
};

}  // namespace

struct CPreviewLoader::Shared {
  mutable std::mutex lock;
  std::condition_variable wake;
  std::optional<Request> pending;
  std::atomic<std::uint64_t> generation{0};  // the ticket of the load wanted
  std::atomic<bool> quit{false};
  std::atomic<bool> busy{false};
  std::atomic<bool> hold{false};
  int stoppedReads = 0;
  IStorageDev* device = nullptr;
};

namespace {

// QuitCallback that tests can hold at every piece (until released, or until
// the load is no longer wanted).
class HeldCallback : public QuitCallback {
 public:
  HeldCallback(const CPreviewLoader::Shared& s, std::uint64_t mine)
      : QuitCallback(s.quit, s.generation, mine), hold_(s.hold) {}
  int AddBytesDone(std::uint64_t bytes) override {
    Wait();
    return QuitCallback::AddBytesDone(bytes);
  }
  int PollCancel() override {
    Wait();
    return QuitCallback::PollCancel();
  }

 private:
  void Wait() const {
    while (hold_.load() && !Unwanted()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::atomic<bool>& hold_;
};

// One load on the worker: the file read whole, then what the dialog shows
// of it made, unless it stopped being wanted on the way.
std::shared_ptr<PreviewContent> LoadPreview(IStorageDev& device, const Request& r, QuitCallback& callback,
                                            bool& stopped) {
  auto content = std::make_shared<PreviewContent>();
  std::vector<std::uint8_t> bytes;
  RecoveryContext context;
  context.callback = &callback;
  context.device = &device;
  if (!RecoverFileToMemory(context, *r.node, bytes)) {
    stopped = callback.Unwanted();  // the read stopped at a piece
    if (!stopped) {
      for (const RecoveryFailure& f : context.report.failures) WriteLog(2, "preview: %s", f.reason.c_str());
      content->failure = kTextPreviewFailed;
    }
    return content;
  }
  *content = MakePreviewContent(std::move(bytes), r.name, [&callback] { return callback.Unwanted(); });
  return content;
}

}  // namespace

CPreviewLoader::CPreviewLoader(IStorageDev& device) : shared_(std::make_shared<Shared>()) {
  shared_->device = &device;
  std::shared_ptr<Shared> s = shared_;
  worker_ = std::thread([s] {
    std::unique_lock<std::mutex> guard(s->lock);
    while (true) {
      s->wake.wait(guard, [&s] { return s->quit.load() || s->pending.has_value(); });
      if (s->quit.load()) break;
      Request r = std::move(*s->pending);
      s->pending.reset();
      if (r.ticket != s->generation.load()) continue;  // cancelled before it began
      s->busy = true;
      guard.unlock();
      std::shared_ptr<PreviewContent> content;
      bool stopped = false;
      HeldCallback callback(*s, r.ticket);
      try {
        content = LoadPreview(*s->device, r, callback, stopped);
      } catch (...) {
        content = std::make_shared<PreviewContent>();
        content->failure = kTextPreviewFailed;
      }
      guard.lock();
      s->busy = false;
      if (s->quit.load()) break;
      if (stopped || r.ticket != s->generation.load()) {
        if (stopped) ++s->stoppedReads;
        // Freed here, not on the interface thread.
        guard.unlock();
        content.reset();
        guard.lock();
        continue;
      }
      // Posted under the lock: a receiver going away cancels first (under
      // the lock too), so nothing is posted to it once it has begun to go;
      // what was posted before goes with it, undelivered.
      QMetaObject::invokeMethod(
          r.receiver, [done = std::move(r.done), ticket = r.ticket, content] { done(ticket, content); },
          Qt::QueuedConnection);
    }
  });
}

CPreviewLoader::~CPreviewLoader() {
  {
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->quit = true;
    shared_->pending.reset();
  }
  shared_->wake.notify_all();
  JoinLoader(worker_, "preview");
}

std::uint64_t CPreviewLoader::Load(const CFileNode& node, const QString& name, QObject* receiver, Done done) {
  std::uint64_t ticket = 0;
  {
    std::lock_guard<std::mutex> guard(shared_->lock);
    ticket = shared_->generation.load() + 1;
    shared_->generation = ticket;  // the read in progress stops at its next piece
    shared_->pending = Request{ticket, &node, name, receiver, std::move(done)};
  }
  shared_->wake.notify_all();
  return ticket;
}

void CPreviewLoader::Cancel() {
  std::lock_guard<std::mutex> guard(shared_->lock);
  shared_->generation = shared_->generation.load() + 1;
  shared_->pending.reset();
}

int CPreviewLoader::StoppedReads() const {
  std::lock_guard<std::mutex> guard(shared_->lock);
  return shared_->stoppedReads;
}

bool CPreviewLoader::Busy() const { return shared_->busy.load(); }

void CPreviewLoader::HoldReads(bool hold) { shared_->hold = hold; }

}  // namespace tarnwick::app

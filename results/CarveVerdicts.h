// The verdicts of the carved files of a result tree, as the browser shows
// them: computed after the scan on worker threads (one per core) while the
// person browses, read by the interface without waiting, and cancelled
// when the browser goes. Nothing is kept between runs: a resumed run judges
// the same bytes again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "raw/CarveVerdict.h"
#include "results/ListModel.h"

namespace tarnwick {

class CFileNode;
class IStorageDev;

// Where the list, the grid and the search find a file's verdict.
class IVerdictSource {
 public:
  virtual ~IVerdictSource() = default;
  // Nothing for a file that is not carved or not judged yet.
  virtual std::optional<CarveVerdict> Find(const CFileNode& file) const = 0;
};

// The carved files below root (every type: the ones not checked say so),
// and the files of file systems put together from pieces, depth first in
// list order.
std::vector<const CFileNode*> CarvedFilesOf(const CFileNode& root);

// A file of a file system put together from pieces (a deleted FAT or exFAT
// file whose clusters were placed in pieces, a photo of a full-scan tree
// whose pieces were found by their content) is reassembled, never intact:
// its verdict, with its pieces. Nothing for every other file.
std::optional<CarveVerdict> VerdictOfPutTogetherFile(const CFileNode& file);

class CarveVerdictJobs : public IVerdictSource {
 public:
  // Judges one file; a long judge may look at stop to give up early.
  using Judge = std::function<CarveVerdict(const CFileNode& file, std::stop_token stop)>;

  // Starts judging files (in that order) on threads workers (0: one per
  // core), each file read from device. The files must outlive the jobs.
  CarveVerdictJobs(IStorageDev& device, std::vector<const CFileNode*> files, unsigned workers = 0);
  CarveVerdictJobs(Judge judge, std::vector<const CFileNode*> files, unsigned workers = 0);
  // Cancels and waits for the files at hand.
  ~CarveVerdictJobs() override;
  CarveVerdictJobs(const CarveVerdictJobs&) = delete;
  CarveVerdictJobs& operator=(const CarveVerdictJobs&) = delete;

  std::optional<CarveVerdict> Find(const CFileNode& file) const override;
  // The files judged since the last call (for batched updates of the views).
  std::vector<const CFileNode*> TakeJudged();
  // Asks the workers to stop after the file at hand; Wait joins them.
  void Cancel();
  void Wait();

  // Bytes the files being judged may hold at once: each judge reads its
  // whole file, and on a card of badly sized carved files one worker a core
  // could otherwise hold gigabytes. A file larger than this waits until it
  // can hold all of it alone.
  static constexpr std::uint64_t kBudgetBytes = std::uint64_t{512} << 20;

  std::size_t Total() const { return slots_.size(); }
  std::size_t Judged() const { return judged_.load(std::memory_order_acquire); }
  bool Finished() const { return Judged() == Total(); }
  unsigned Workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  struct Slot {
    const CFileNode* file = nullptr;
    CarveVerdict verdict;
    std::atomic<bool> ready{false};
  };
  void Work(std::stop_token stop);
  // Takes bytes of the budget, waiting while the other workers hold too
  // much; false when stopped first.
  bool TakeBudget(std::uint64_t bytes, std::stop_token stop);
  void GiveBudget(std::uint64_t bytes);

  Judge judge_;
  std::unique_ptr<Slot[]> slotStore_;
  std::vector<Slot*> slots_;
  std::unordered_map<const CFileNode*, std::size_t> index_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> judged_{0};
  std::mutex lock_;  // guards fresh_ only
  std::vector<const CFileNode*> fresh_;
  std::mutex budgetLock_;  // guards budgetHeld_
  std::condition_variable_any budgetFreed_;
  std::uint64_t budgetHeld_ = 0;
  std::vector<std::jthread> threads_;
};

// Texts of the verdicts.
enum VerdictText : int {
  kTextColumnVerdict = 4300,      // "Verdict"
  kTextVerdictIntact = 4301,      // "intact"
  kTextVerdictReassembled = 4302, // "reassembled (%d pieces)"
  kTextVerdictDamaged = 4303,     // "damaged (%d %)"
  kTextVerdictNotChecked = 4304,  // "not checked"
};

// The cell of the verdict column as one number, so that the column sorts
// by it: intact, reassembled (fewer pieces first), damaged (more decoded
// first), not checked, then the files without a verdict (not carved, or
// not judged yet).
std::int64_t VerdictCellValue(const std::optional<CarveVerdict>& verdict);
std::optional<CarveVerdict> VerdictOfCellValue(std::int64_t value);

using TextLoader = std::function<std::u16string(int id)>;
// "intact", "reassembled (3 pieces)", "damaged (42 %)", "not checked", in
// the language of load (the built-in English without one).
std::u16string VerdictText(const CarveVerdict& verdict, const TextLoader& load = {});

// The verdict column of the file list: VerdictCellValue as its text, an
// empty cell without a verdict; values compare as numbers.
class VerdictCustomType : public ICustomDataType {
 public:
  explicit VerdictCustomType(TextLoader load = {}) : load_(std::move(load)) {}
  std::u16string Format(std::int64_t value) const override;
  int Compare(std::int64_t a, std::int64_t b) const override { return a < b ? -1 : a > b ? 1 : 0; }

 private:
  TextLoader load_;
};

}  // namespace tarnwick

#include "results/CarveVerdicts.h"

#include <algorithm>

#include "core/Texts.h"
#include "fat/FatFileProperties.h"
#include "scan/FileNode.h"
#include "raw/RawTree.h"
#include "scan/FileProperties.h"

namespace tarnwick {

std::vector<const CFileNode*> CarvedFilesOf(const CFileNode& root) {
  std::vector<const CFileNode*> files;
  std::vector<const CFileNode*> pending{&root};
  while (!pending.empty()) {
    const CFileNode* node = pending.back();
    pending.pop_back();
    std::vector<const CFileNode*> children;
    for (const CFileNode* c = node->firstChild; c != nullptr; c = c->nextSibling) children.push_back(c);
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(*it);
    if (node != &root && node->properties != nullptr && !node->properties->IsDirectory() &&
        (dynamic_cast<const CRAWFileProperties*>(node->properties) != nullptr || VerdictOfPutTogetherFile(*node)))
      files.push_back(node);
  }
  return files;
}

std::optional<CarveVerdict> VerdictOfPutTogetherFile(const CFileNode& file) {
  const auto* fat = dynamic_cast<const CFATFileProperties*>(file.properties);
  const IDataRunList* runs = fat != nullptr ? fat->GetDataRunList() : nullptr;
  if (runs == nullptr || runs->Runs().size() < 2 || ((fat->GetStatus() & kStatusDeleted) == 0 && !fat->PutTogether()))
    return std::nullopt;
  CarveVerdict verdict;
  verdict.kind = CarveVerdictKind::kReassembled;
  verdict.pieces = static_cast<unsigned>(runs->Runs().size());
  return verdict;
}

CarveVerdictJobs::CarveVerdictJobs(IStorageDev& device, std::vector<const CFileNode*> files, unsigned workers)
    : CarveVerdictJobs(
          [&device](const CFileNode& file, std::stop_token) {
            if (auto put = VerdictOfPutTogetherFile(file)) return *put;
            return JudgeCarvedFile(device, file);
          },
          std::move(files), workers) {}

CarveVerdictJobs::CarveVerdictJobs(Judge judge, std::vector<const CFileNode*> files, unsigned workers)
    : judge_(std::move(judge)), slotStore_(std::make_unique<Slot[]>(files.size())) {
  slots_.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    slotStore_[i].file = files[i];
    slots_.push_back(&slotStore_[i]);
    index_.emplace(files[i], i);
  }
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers = static_cast<unsigned>(std::min<std::size_t>(workers, files.size()));
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this](std::stop_token stop) { Work(stop); });
}

CarveVerdictJobs::~CarveVerdictJobs() {
  Cancel();
  Wait();
}

void CarveVerdictJobs::Work(std::stop_token stop) {
  while (!stop.stop_requested()) {
    const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
    if (i >= slots_.size()) return;
    Slot& slot = *slots_[i];
    const std::int64_t size = slot.file->properties != nullptr ? slot.file->properties->GetSize() : 0;
    const std::uint64_t held = std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max<std::int64_t>(size, 0)), kBudgetBytes);
    if (!TakeBudget(held, stop)) return;
    CarveVerdict verdict;
    try {
      verdict = judge_(*slot.file, stop);
    } catch (...) {
      verdict = {};  // a file that cannot be judged is not checked
    }
    GiveBudget(held);
    if (stop.stop_requested()) return;  // a cancelled judge may have given up half way
    slot.verdict = verdict;
    slot.ready.store(true, std::memory_order_release);
    {
      std::lock_guard<std::mutex> guard(lock_);
      fresh_.push_back(slot.file);
    }
    judged_.fetch_add(1, std::memory_order_acq_rel);
  }
}

bool CarveVerdictJobs::TakeBudget(std::uint64_t bytes, std::stop_token stop) {
  std::unique_lock<std::mutex> guard(budgetLock_);
  if (!budgetFreed_.wait(guard, stop, [&] { return budgetHeld_ + bytes <= kBudgetBytes; })) return false;
  budgetHeld_ += bytes;
  return true;
}

void CarveVerdictJobs::GiveBudget(std::uint64_t bytes) {
  {
    std::lock_guard<std::mutex> guard(budgetLock_);
    budgetHeld_ -= bytes;
  }
  budgetFreed_.notify_all();
}

std::optional<CarveVerdict> CarveVerdictJobs::Find(const CFileNode& file) const {
  const auto it = index_.find(&file);
  if (it == index_.end()) return std::nullopt;
  const Slot& slot = *slots_[it->second];
  if (!slot.ready.load(std::memory_order_acquire)) return std::nullopt;
  return slot.verdict;
}

std::vector<const CFileNode*> CarveVerdictJobs::TakeJudged() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<const CFileNode*> out;
  out.swap(fresh_);
  return out;
}

void CarveVerdictJobs::Cancel() {
  for (std::jthread& t : threads_) t.request_stop();
}

void CarveVerdictJobs::Wait() {
  for (std::jthread& t : threads_)
    if (t.joinable()) t.join();
}

// --- The verdict column ---------------------------------------------------------

namespace {

constexpr std::int64_t kKindShift = 16;
constexpr std::int64_t kDetailMask = (std::int64_t{1} << kKindShift) - 1;
// Sort ranks of the kinds; files without a verdict come last.
constexpr std::int64_t kRankIntact = 1;
constexpr std::int64_t kRankReassembled = 2;
constexpr std::int64_t kRankDamaged = 3;
constexpr std::int64_t kRankNotChecked = 4;
constexpr std::int64_t kRankNone = 5;

std::u16string Text(const TextLoader& load, int id) {
  if (load) {
    std::u16string text = load(id);
    if (!text.empty()) return text;
  }
  return std::u16string(EnglishText(id));
}

std::u16string WithNumber(std::u16string text, long long n) {
  const std::size_t at = text.find(u"%d");
  if (at == std::u16string::npos) return text;
  const std::string digits = std::to_string(n);
  return text.replace(at, 2, std::u16string(digits.begin(), digits.end()));
}

}  // namespace

std::int64_t VerdictCellValue(const std::optional<CarveVerdict>& verdict) {
  if (!verdict) return kRankNone << kKindShift;
  switch (verdict->kind) {
    case CarveVerdictKind::kIntact:
      return kRankIntact << kKindShift;
    case CarveVerdictKind::kReassembled:
      return kRankReassembled << kKindShift | std::min<std::int64_t>(verdict->pieces, kDetailMask);
    case CarveVerdictKind::kDamaged:
      return kRankDamaged << kKindShift | (100 - std::clamp(verdict->percent, 0, 100));
    case CarveVerdictKind::kNotChecked:
      break;
  }
  return kRankNotChecked << kKindShift;
}

std::optional<CarveVerdict> VerdictOfCellValue(std::int64_t value) {
  const std::int64_t detail = value & kDetailMask;
  switch (value >> kKindShift) {
    case kRankIntact:
      return CarveVerdict{CarveVerdictKind::kIntact, 1, 0};
    case kRankReassembled:
      return CarveVerdict{CarveVerdictKind::kReassembled, static_cast<unsigned>(detail), 0};
    case kRankDamaged:
      return CarveVerdict{CarveVerdictKind::kDamaged, 1, static_cast<int>(100 - detail)};
    case kRankNotChecked:
      return CarveVerdict{};
    default:
      return std::nullopt;
  }
}

std::u16string VerdictText(const CarveVerdict& verdict, const TextLoader& load) {
  switch (verdict.kind) {
    case CarveVerdictKind::kIntact:
      return Text(load, kTextVerdictIntact);
    case CarveVerdictKind::kReassembled:
      return WithNumber(Text(load, kTextVerdictReassembled), verdict.pieces);
    case CarveVerdictKind::kDamaged:
      return WithNumber(Text(load, kTextVerdictDamaged), verdict.percent);
    case CarveVerdictKind::kNotChecked:
      break;
  }
  return Text(load, kTextVerdictNotChecked);
}

std::u16string VerdictCustomType::Format(std::int64_t value) const {
  const std::optional<CarveVerdict> verdict = VerdictOfCellValue(value);
  return verdict ? VerdictText(*verdict, load_) : std::u16string();
}

}  // namespace tarnwick

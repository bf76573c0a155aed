/*
 * Formats printf-style messages in narrow or UTF-16 text and sends each to a debug hook or to one
 * process-wide sink. WriteLog and its variants reach WriteLogV or WriteLogWV, which ask LogFor
 * whether the level passes, format one CR LF line and hand it on. The sink is a plain file
 * (CFileLog) or a shared memory block (CFMappingLog) that SaveAsFile drains. Init publishes the
 * sink under initMutex, and the first message sets up a default file if nothing did so before.
 * Once a sink exists, messages find it through the atomics in LogState alone.
 */
#include "platform/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "core/Text.h"

namespace tarnwick {

namespace {

// --- Hooks and process-wide state -------------------------------------------

struct LogState {
  std::mutex initMutex;  // guards initialisation and the sinks below
  // Null until a sink is published, and again after DisableLog. It points at the object held by
  // fileLog or mappingLog and owns nothing.
  std::atomic<ILog*> log{nullptr};
  std::atomic<int> minLevel{0};
  std::atomic<bool> disabled{false};
  std::unique_ptr<CFileLog> fileLog;
  std::unique_ptr<CFMappingLog> mappingLog;
  std::string mappingName = CFMappingLog::kMappingName;
  std::string mutexName = CFMappingLog::kMutexName;

  std::mutex hookMutex;  // guards the two handlers
  LogTextHandler debugOutput;
  LogTextHandler diagnostics;
};

// Never destroyed: code that runs during static destruction may still log,
// and the kernel closes the file and the mappings at exit anyway.
LogState& State() {
  static LogState* state = new LogState;
  return *state;
}

void DefaultDebugOutput(std::string_view text) {
  // The environment is read once, on the first call that gets here, so setting the variable later
  // has no effect.
  static const bool enabled = std::getenv("TARNWICK_DEBUG_LOG") != nullptr;
  if (!enabled) return;
  std::string line(text);
  line.push_back('\n');
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, line.data(), line.size());
}

void DebugOutput(std::string_view text) {
  // The handler is copied under hookMutex and called after it is released, so a handler that calls
  // SetLogDebugOutput does not deadlock.
  LogTextHandler handler;
  {
    std::lock_guard lock(State().hookMutex);
    handler = State().debugOutput;
  }
  if (handler) {
    handler(text);
  } else {
    DefaultDebugOutput(text);
  }
}

// Hands a sink's own failure text to the diagnostics hook.
void Diagnose(const char* format, int code) {
  // format must use code as its only argument, as one %d; text past 255 characters is cut.
  LogTextHandler handler;
  {
    std::lock_guard lock(State().hookMutex);
    handler = State().diagnostics;
  }
  if (!handler) return;
  char text[256];
  std::snprintf(text, sizeof text, format, code);
  handler(text);
}

// --- Line layout -------------------------------------------------------------

// A line is formatted into a buffer of this many characters: the text, CR LF
// and a terminating NUL must fit.
constexpr std::size_t kLineBuffer = 2048;
constexpr std::size_t kMaxText = kLineBuffer - 3;  // 2045

constexpr bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
constexpr bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The narrow line for a narrow format, or an empty string on a format error.
std::string FormatNarrowLine(const char* format, va_list args) {
  // One character more than kept, so a cut inside a UTF-8 sequence can be
  // seen and moved back to the sequence's start.
  char buf[kLineBuffer];
  va_list ap;
  va_copy(ap, args);
  const int n = std::vsnprintf(buf, kMaxText + 2, format, ap);
  va_end(ap);
  if (n < 0) return {};
  std::size_t len = static_cast<std::size_t>(n);
  if (len > kMaxText) {
    // Say a two-byte character starts at index 2044: buf[2045] is its second byte, so len steps
    // back from 2045 to 2044 and the whole character is dropped.
    len = kMaxText;
    while (len > 0 && IsUtf8Continuation(buf[len])) --len;
  }
  std::string line(buf, len);
  line += "\r\n";
  return line;
}

std::string FormatWideLine(const char16_t* format, va_list args) {
  std::u16string text = FormatUtf16(format, args);
  // The limit counts UTF-16 units, before the change to UTF-8, so the finished line can hold more
  // than 2045 bytes.
  if (text.size() > kMaxText) {
    std::size_t len = kMaxText;
    // Keep a surrogate pair whole.
    if (IsHighSurrogate(text[len - 1])) --len;
    text.resize(len);
  }
  std::string line = ToUtf8(text);
  line += "\r\n";
  return line;
}

// --- UTF-16 formatter --------------------------------------------------------

enum class ArgSize { Default, Char, Short, Long, LongLong, Int64, Int32, SizeT, IntMax, PtrDiff, LongDouble };

struct Conversion {
  std::string flags;  // narrow copy of "-+ #0"
  int width = 0;
  int precision = -1;  // -1: none
  ArgSize size = ArgSize::Default;
  char conv = 0;

  bool leftAlign() const { return flags.find('-') != std::string::npos; }

  // "%<flags><width>.<precision><length><conv>" for the C library.
  std::string NarrowSpec(const char* length) const {
    std::string conversion(1, '%');
    conversion += flags;
    // Width 0 is left out because a 0 here would be read as a flag. Flag 0, width 8, length ll and
    // conv x give %08llx.
    if (width > 0) conversion += std::to_string(width);
    if (precision >= 0) {
      conversion += '.';
      conversion += std::to_string(precision);
    }
    conversion += length;
    conversion += conv;
    return conversion;
  }
};

// Widths and precisions past this are clipped: a line is cut far below it.
constexpr int kMaxFieldWidth = 4096;

template <typename T>
void AppendFormatted(std::u16string& out, const std::string& conversion, T value) {
  char buf[512];
  const int n = std::snprintf(buf, sizeof buf, conversion.c_str(), value);
  if (n < 0) return;
  if (static_cast<std::size_t>(n) < sizeof buf) {
    out += Widen(std::string_view(buf, static_cast<std::size_t>(n)));
    return;
  }
  // Too long for buf, as with %.600f: n is the length needed, so a second pass of exactly that
  // size follows, with one extra byte for the NUL.
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), conversion.c_str(), value);
  big.resize(static_cast<std::size_t>(n));
  out += Widen(big);
}

// Precision cuts first and width pads afterwards: abcd with %5.2s becomes three spaces and ab. The
// padding is spaces even when the 0 flag is set.
void AppendPadded(std::u16string& out, std::u16string_view text, const Conversion& c) {
  if (c.precision >= 0 && text.size() > static_cast<std::size_t>(c.precision)) {
    text = text.substr(0, static_cast<std::size_t>(c.precision));
  }
  const std::size_t pad =
      static_cast<std::size_t>(c.width) > text.size() ? static_cast<std::size_t>(c.width) - text.size() : 0;
  if (!c.leftAlign()) out.append(pad, u' ');
  out.append(text);
  if (c.leftAlign()) out.append(pad, u' ');
}

// Widens each size to long long so that one ll conversion prints them all. ap is a reference, so
// the caller's list moves on by exactly one argument.
long long SignedArg(ArgSize size, va_list& ap) {
  switch (size) {
    // Types below int arrive promoted to int; the cast cuts them back, so 300 with %hhd prints 44.
    case ArgSize::Char: return static_cast<signed char>(va_arg(ap, int));
    case ArgSize::Short: return static_cast<short>(va_arg(ap, int));
    case ArgSize::Long: return va_arg(ap, long);
    case ArgSize::LongLong: return va_arg(ap, long long);
    case ArgSize::Int64: return va_arg(ap, std::int64_t);
    case ArgSize::SizeT: return static_cast<long long>(va_arg(ap, std::ptrdiff_t));
    case ArgSize::IntMax: return static_cast<long long>(va_arg(ap, std::intmax_t));
    case ArgSize::PtrDiff: return static_cast<long long>(va_arg(ap, std::ptrdiff_t));
    default: return va_arg(ap, int);
  }
}

// Zero-extends: -1 passed to %x is read as a 32-bit unsigned and prints ffffffff, not sixteen
// digits.
unsigned long long UnsignedArg(ArgSize size, va_list& ap) {
  switch (size) {
    case ArgSize::Char: return static_cast<unsigned char>(va_arg(ap, unsigned));
    case ArgSize::Short: return static_cast<unsigned short>(va_arg(ap, unsigned));
    case ArgSize::Long: return va_arg(ap, unsigned long);
    case ArgSize::LongLong: return va_arg(ap, unsigned long long);
    case ArgSize::Int64: return va_arg(ap, std::uint64_t);
    case ArgSize::SizeT: return va_arg(ap, std::size_t);
    case ArgSize::IntMax: return static_cast<unsigned long long>(va_arg(ap, std::uintmax_t));
    case ArgSize::PtrDiff: return static_cast<unsigned long long>(va_arg(ap, std::size_t));
    default: return va_arg(ap, unsigned);
  }
}

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int ReadNumber(const char16_t*& p) {
  int v = 0;
  while (IsDigit(*p)) {
    // Clipping at each digit keeps v at 4096 or less, so v * 10 + 9 is at most 40969 and cannot
    // overflow. No digits at all give 0, which is why %.f has precision 0.
    v = std::min(v * 10 + (*p - u'0'), kMaxFieldWidth);
    ++p;
  }
  return v;
}

bool StartsWith(const char16_t* p, std::u16string_view s) {
  for (char16_t c : s) {
    if (*p != c) return false;
    ++p;
  }
  return true;
}

ArgSize ReadSize(const char16_t*& p) {
  struct Prefix {
    std::u16string_view text;
    ArgSize size;
  };
  // Longer prefixes first ("I64" before "I", "ll" before "l").
  static constexpr Prefix kPrefixes[] = {
      {u"I64", ArgSize::Int64}, {u"I32", ArgSize::Int32}, {u"hh", ArgSize::Char},  {u"ll", ArgSize::LongLong},
      {u"I", ArgSize::SizeT},   {u"h", ArgSize::Short},   {u"l", ArgSize::Long},    {u"L", ArgSize::LongDouble},
      {u"z", ArgSize::SizeT},   {u"j", ArgSize::IntMax},  {u"t", ArgSize::PtrDiff},
  };
  for (const Prefix& prefix : kPrefixes) {
    if (StartsWith(p, prefix.text)) {
      p += prefix.text.size();
      return prefix.size;
    }
  }
  return ArgSize::Default;
}

// Expects p to be NUL-terminated and the arguments to match the conversions, since each va_arg
// takes its type from the format alone. Literal text is copied; a conversion is parsed in the
// order flags, width, precision, size, letter. A 0 before the width counts as a flag, so %08x has
// flag 0 and width 8.
void FormatUtf16Into(std::u16string& out, const char16_t* p, va_list& ap) {
  while (*p != 0) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    const char16_t* start = p++;
    if (*p == u'%') {
      out.push_back(u'%');
      ++p;
      continue;
    }
    Conversion c;
    while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
      c.flags.push_back(static_cast<char>(*p));
      ++p;
    }
    if (*p == u'*') {
      int w = va_arg(ap, int);
      // A negative * width means left-aligned, as in C. The smallest int has no positive
      // counterpart, so it becomes the maximum width instead of being negated.
      if (w < 0) {
        c.flags.push_back('-');
        w = w == std::numeric_limits<int>::min() ? kMaxFieldWidth : -w;
      }
      c.width = std::min(w, kMaxFieldWidth);
      ++p;
    } else {
      c.width = ReadNumber(p);
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        const int prec = va_arg(ap, int);
        c.precision = prec < 0 ? -1 : std::min(prec, kMaxFieldWidth);
        ++p;
      } else {
        c.precision = ReadNumber(p);
      }
    }
    c.size = ReadSize(p);
    // The format ended inside a conversion: what there is of it is copied as plain text.
    if (*p == 0) {
      out.append(start, p);
      break;
    }
    const char16_t conv = *p++;
    // NarrowSpec takes a char, so a unit outside ASCII becomes ?. The default case below copies
    // the format's own text instead.
    c.conv = conv < 0x80 ? static_cast<char>(conv) : '?';
    switch (conv) {
      case u'd':
      case u'i':
        c.conv = 'd';
        AppendFormatted(out, c.NarrowSpec("ll"), SignedArg(c.size, ap));
        break;
      case u'u':
      case u'o':
      case u'x':
      case u'X':
        AppendFormatted(out, c.NarrowSpec("ll"), UnsignedArg(c.size, ap));
        break;
      case u'f':
      case u'F':
      case u'e':
      case u'E':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        if (c.size == ArgSize::LongDouble) {
          AppendFormatted(out, c.NarrowSpec("L"), va_arg(ap, long double));
        } else {
          AppendFormatted(out, c.NarrowSpec(""), va_arg(ap, double));
        }
        break;
      case u'p':
        c.flags.clear();
        AppendFormatted(out, c.NarrowSpec(""), va_arg(ap, void*));
        break;
      case u'c':
      case u'C': {
        // %c is one UTF-16 unit; %C and %hc a narrow character.
        const int v = va_arg(ap, int);
        const bool narrow = conv == u'C' || c.size == ArgSize::Short;
        const char16_t unit = narrow ? static_cast<char16_t>(static_cast<unsigned char>(v)) : static_cast<char16_t>(v);
        // Without this, %.0c would cut the single unit away in AppendPadded.
        c.precision = -1;
        AppendPadded(out, std::u16string_view(&unit, 1), c);
        break;
      }
      case u's':
      case u'S': {
        // %s and %ls take UTF-16 text; %S and %hs narrow (UTF-8) text.
        const bool narrow = conv == u'S' ? c.size != ArgSize::Long : c.size == ArgSize::Short;
        if (narrow) {
          // A UTF-8 character takes at most four bytes, so %.3hs looks at no more than 12 bytes;
          // AppendPadded then cuts the result to 3 units.
          const char* s = va_arg(ap, const char*);
          if (s == nullptr) {
            AppendPadded(out, u"(null)", c);
          } else {
            // Limit the bytes read to what the precision can use: the text
            // need not be NUL-terminated within reach otherwise.
            std::size_t len = c.precision >= 0 ? strnlen(s, static_cast<std::size_t>(c.precision) * 4) : std::strlen(s);
            AppendPadded(out, FromUtf8(std::string_view(s, len)), c);
          }
        } else {
          const char16_t* s = va_arg(ap, const char16_t*);
          if (s == nullptr) {
            AppendPadded(out, u"(null)", c);
          } else {
            std::size_t len = 0;
            while (s[len] != 0 && (c.precision < 0 || len < static_cast<std::size_t>(c.precision))) ++len;
            AppendPadded(out, std::u16string_view(s, len), c);
          }
        }
        break;
      }
      case u'n':
        // Never written through: a log format must not store anything.
        (void)va_arg(ap, void*);
        break;
      default:
        out.append(start, p);
        break;
    }
  }
}

}  // namespace

std::u16string FormatUtf16(const char16_t* format, va_list args) {
  std::u16string out;
  if (format == nullptr) return out;
  va_list ap;
  va_copy(ap, args);
  FormatUtf16Into(out, format, ap);
  va_end(ap);
  return out;
}

// --- CFileLog ------------------------------------------------------------------

CFileLog::~CFileLog() {
  if (fd_ >= 0) close(fd_);
}

bool CFileLog::OpenW(std::u16string_view name) { return OpenA(ToUtf8(name)); }

bool CFileLog::OpenA(std::string_view name) {
  // Opening again drops the earlier file. If the new open fails, fd_ is negative and Write answers
  // false.
  if (fd_ >= 0) close(fd_);
  const std::string path(name);
  do {
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0;
}

bool CFileLog::Write(const void* bytes, std::size_t length) {
  if (fd_ < 0) return false;
  // One line is one write call, with no second call for a remainder, so a short write is answered
  // as false.
  ssize_t n = 0;
  do {
    n = write(fd_, bytes, length);
  } while (n < 0 && errno == EINTR);
  return n >= 0 && static_cast<std::size_t>(n) == length;
}

// --- CFMappingLog --------------------------------------------------------------

// The held count is read and written as one native 32-bit word so that the
// supervisor can poll it without the mutex; on a little-endian machine that
// word is the block's le32 field.
static_assert(std::endian::native == std::endian::little, "the shared log block holds a little-endian count");

namespace {

// atomic_ref needs block + kLengthOffset to lie on a suitable boundary; the assert covers the
// type's demand, not the address.
std::atomic_ref<std::uint32_t> HeldCount(std::uint8_t* block) {
  static_assert(std::atomic_ref<std::uint32_t>::required_alignment <= 4);
  return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(block + CFMappingLog::kLengthOffset));
}

constexpr auto kMutexTimeout = std::chrono::milliseconds(CFMappingLog::kMutexTimeoutMs);

}  // namespace

CFMappingLog::CFMappingLog(int openFlag) : CFMappingLog(openFlag, kMappingName, kMutexName) {}

// A failed step is passed to Diagnose and construction goes on. block_ is set only after both
// opening and mapping succeed, and Write, SaveAsFile and HeldLength test it before touching the
// block.
CFMappingLog::CFMappingLog(int openFlag, std::string_view mappingName, std::string_view mutexName)
    : openFlag_(openFlag) {
  const auto access = openFlag == kOpenExisting ? platform::SharedMemory::Access::OpenExisting
                                                : platform::SharedMemory::Access::CreateOrOpen;
  int err = mapping_.Open(platform::SharedObjectName(mappingName), kBlockSize, access);
  if (err != 0) {
    Diagnose("CFMappingLog::InitFileMapping OpenFileMapping or CreateFileMapping GetLastError %d", err);
  } else if ((err = mapping_.Map()) != 0) {
    Diagnose("CFMappingLog::InitFileMapping MapViewOfFile GetLastError %d", err);
    mapping_.Close();
  } else {
    block_ = static_cast<std::uint8_t*>(mapping_.data());
    blockSize_ = mapping_.size();
  }

  err = mutex_.CreateOrOpen(platform::SharedObjectName(mutexName));
  if (err != 0) Diagnose("CFMappingLog::InitFileMapping CreateMutex GetLastError %d", err);

  if (block_ != nullptr) {
    // A fresh view starts empty. Under the mutex when we can get it, so a
    // drain in progress finishes first.
    const bool locked = mutex_.valid() && mutex_.Lock(kMutexTimeout) == 0;
    HeldCount(block_).store(0, std::memory_order_release);
    if (locked) mutex_.Unlock();
  }
}

// The constructor has already tried to attach the block, so the name is ignored. The true answer
// says nothing about whether mapping worked; Write shows that.
bool CFMappingLog::OpenW(std::u16string_view) { return true; }

bool CFMappingLog::OpenA(std::string_view) { return true; }

bool CFMappingLog::Write(const void* bytes, std::size_t length) {
  if (block_ == nullptr) return false;
  const int err = mutex_.Lock(kMutexTimeout);
  if (err != 0) {
    Diagnose("CFMappingLog::Write WaitForSingleObject GetLastError %d", err);
    return false;
  }
  auto held = HeldCount(block_);
  const std::uint32_t n = held.load(std::memory_order_relaxed);
  // The count comes from memory another process writes: a value past the
  // block means the block is full (the next drain resets it).
  bool ok = false;
  // n <= kTextCapacity comes first because kTextCapacity - n is unsigned and would wrap for a
  // larger n. A text that does not fit is dropped whole, not split.
  if (length > 0 && n <= kTextCapacity && length <= kTextCapacity - n) {
    std::memcpy(block_ + kTextOffset + n, bytes, length);
    // Count after text: a writer that dies here leaves the block consistent.
    held.store(n + static_cast<std::uint32_t>(length), std::memory_order_release);
    ok = true;
  }
  mutex_.Unlock();
  return ok;
}

bool CFMappingLog::SaveAsFile(int fd) {
  if (fd < 0 || block_ == nullptr) return false;
  const int err = mutex_.Lock(kMutexTimeout);
  if (err != 0) {
    Diagnose("CFMappingLog::SaveAsFile WaitForSingleObject GetLastError %d", err);
    return false;
  }
  auto held = HeldCount(block_);
  const std::uint32_t n = held.load(std::memory_order_acquire);
  const std::size_t count = std::min<std::size_t>(n, kTextCapacity);
  const std::uint8_t* p = block_ + kTextOffset;
  std::size_t left = count;
  while (left > 0) {
    const ssize_t w = write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  // Emptied even after a failed write, so unwritten text is gone and writers have room again.
  held.store(0, std::memory_order_release);
  mutex_.Unlock();
  // A count past the capacity was clipped above, so the answer is false even when all the clipped
  // text went out.
  return left == 0 && count == n;
}

// Takes no mutex, so the value may be out of date by the time it is used, and it is not clipped to
// the capacity.
std::uint32_t CFMappingLog::HeldLength() const {
  if (block_ == nullptr) return 0;
  return HeldCount(block_).load(std::memory_order_acquire);
}

bool CFMappingLog::LockForTesting() { return mutex_.Lock(kMutexTimeout) == 0; }

void CFMappingLog::UnlockForTesting() { mutex_.Unlock(); }

// --- Process-wide log --------------------------------------------------------

namespace {

// The first caller to publish a sink wins; later calls answer false until ResetLogForTesting, and
// so do calls after DisableLog.
template <typename OpenFn>
bool Init(int minLevel, int kind, OpenFn open) {
  LogState& s = State();
  std::lock_guard lock(s.initMutex);
  if (s.disabled.load(std::memory_order_relaxed) || s.log.load(std::memory_order_acquire) != nullptr) return false;
  ILog* sink = nullptr;
  if (kind == kLogSinkFile) {
    if (!s.fileLog) s.fileLog = std::make_unique<CFileLog>();
    sink = s.fileLog.get();
  } else if (kind == kLogSinkMapping) {
    if (!s.mappingLog) s.mappingLog = std::make_unique<CFMappingLog>(CFMappingLog::kOpenExisting, s.mappingName, s.mutexName);
    sink = s.mappingLog.get();
  } else {
    return false;
  }
  // The sink is published even when opening failed. Messages then fail at Write, and EnsureLog
  // does not try a default log again for each one.
  const bool opened = open(*sink);
  s.minLevel.store(minLevel, std::memory_order_relaxed);
  // Release pairs with the acquire loads of log, so a thread that sees the sink also sees the
  // minLevel stored before it.
  s.log.store(sink, std::memory_order_release);
  return opened;
}

// Step 1 of every message: the default log when none was set up.
ILog* EnsureLog() {
  ILog* log = State().log.load(std::memory_order_acquire);
  if (log == nullptr && !State().disabled.load(std::memory_order_relaxed)) {
    // Two threads may both get here; initMutex lets one InitLog win, and the reload gives the
    // other the winner's sink.
    InitLog("DefaultLog.log", 0, kLogSinkFile);
    log = State().log.load(std::memory_order_acquire);
  }
  return log;
}

// The log to write a message of this level to, or null when it is dropped.
ILog* LogFor(int level) {
  // Runs before the level test, so even a message that is then dropped can create the default log.
  ILog* log = EnsureLog();
  if (log == nullptr || level < State().minLevel.load(std::memory_order_relaxed)) return nullptr;
  // Levels 0 to 4 are accepted. With a minLevel of 3, only 3 and 4 pass.
  if (level < 0 || level > 4) return nullptr;
  return log;
}

}  // namespace

bool InitLog(const char* name, int minLevel, int kind) {
  return Init(minLevel, kind,
              [&](ILog& sink) { return sink.OpenA(name != nullptr ? std::string_view(name) : std::string_view()); });
}

bool InitLogW(const char16_t* name, int minLevel, int kind) {
  return Init(minLevel, kind, [&](ILog& sink) {
    return sink.OpenW(name != nullptr ? std::u16string_view(name) : std::u16string_view());
  });
}

void DisableLog() {
  LogState& s = State();
  std::lock_guard lock(s.initMutex);
  // Stored before log is cleared, so EnsureLog, on reading that null, also sees disabled and does
  // not open a default log.
  s.disabled.store(true, std::memory_order_relaxed);
  // The sinks stay alive: a thread may still be writing through one.
  s.log.store(nullptr, std::memory_order_release);
}

void WriteLogV(int level, const char* format, va_list args) {
  ILog* log = LogFor(level);
  if (log == nullptr || format == nullptr) return;
  const std::string line = FormatNarrowLine(format, args);
  // A formatted line has at least its CR LF, so empty can only mean a format error.
  if (line.empty()) return;
  // Levels 0 and 1 go to the debug hook and not to the sink, without the CR LF, since
  // DefaultDebugOutput adds its own line end. They still need a log from LogFor, so DisableLog
  // silences them too.
  if (level <= 1) {
    DebugOutput(std::string_view(line).substr(0, line.size() - 2));
  } else {
    log->Write(line.data(), line.size());
  }
}

void WriteLogWV(int level, const char16_t* format, va_list args) {
  ILog* log = LogFor(level);
  if (log == nullptr || format == nullptr) return;
  const std::string line = FormatWideLine(format, args);
  log->Write(line.data(), line.size());
}

// A variadic function cannot pass its own ... on to another, so each body opens a va_list, hands
// it to impl and ends it afterwards.
#define TARNWICK_LOG_VARIADIC(name, impl, level, char_type) \
  void name(const char_type* format, ...) {                   \
    va_list args;                                             \
    va_start(args, format);                                   \
    impl(level, format, args);                                \
    va_end(args);                                             \
  }

void WriteLog(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogV(level, format, args);
  va_end(args);
}

void WriteLogW(int level, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLogWV(level, format, args);
  va_end(args);
}

TARNWICK_LOG_VARIADIC(WriteLog1, WriteLogV, 1, char)
TARNWICK_LOG_VARIADIC(WriteLog2, WriteLogV, 2, char)
TARNWICK_LOG_VARIADIC(WriteLog3, WriteLogV, 3, char)
TARNWICK_LOG_VARIADIC(WriteLog4, WriteLogV, 4, char)
TARNWICK_LOG_VARIADIC(WriteLogW1, WriteLogWV, 1, char16_t)
TARNWICK_LOG_VARIADIC(WriteLogW2, WriteLogWV, 2, char16_t)
TARNWICK_LOG_VARIADIC(WriteLogW3, WriteLogWV, 3, char16_t)
TARNWICK_LOG_VARIADIC(WriteLogW4, WriteLogWV, 4, char16_t)

#undef TARNWICK_LOG_VARIADIC

ILog* GetLog() { return State().log.load(std::memory_order_acquire); }

// An empty handler brings back DefaultDebugOutput. A call already under way may still run the old
// handler, so what it captured must outlive the switch.
void SetLogDebugOutput(LogTextHandler handler) {
  std::lock_guard lock(State().hookMutex);
  State().debugOutput = std::move(handler);
}

void SetLogDiagnosticsHook(LogTextHandler handler) {
  std::lock_guard lock(State().hookMutex);
  State().diagnostics = std::move(handler);
}

void ResetLogForTesting() {
  LogState& s = State();
  {
    std::lock_guard lock(s.initMutex);
    // Cleared before the sinks are destroyed, but a thread that already took the pointer would
    // keep using it, so no other thread may be logging during a reset.
    s.log.store(nullptr, std::memory_order_release);
    s.minLevel.store(0, std::memory_order_relaxed);
    s.disabled.store(false, std::memory_order_relaxed);
    s.fileLog.reset();
    s.mappingLog.reset();
    s.mappingName = CFMappingLog::kMappingName;
    s.mutexName = CFMappingLog::kMutexName;
  }
  SetLogDebugOutput({});
  SetLogDiagnosticsHook({});
}

void SetLogObjectNamesForTesting(std::string_view mappingName, std::string_view mutexName) {
  SetLogObjectNames(mappingName, mutexName);
}

// Has no effect on a mapping log that exists already, because Init reads the names only when it
// creates one.
void SetLogObjectNames(std::string_view mappingName, std::string_view mutexName) {
  LogState& s = State();
  std::lock_guard lock(s.initMutex);
  s.mappingName = std::string(mappingName);
  s.mutexName = std::string(mutexName);
}

}  // namespace tarnwick

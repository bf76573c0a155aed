// The diagnostic log.
//
// Any code logs through the process-wide WriteLog / WriteLogW functions with
// a level (0 to 4) and a printf-style format. A line is exactly the
// formatted message followed by CR LF: no time stamp, level tag or thread.
//
// Routing:
//   - narrow messages of levels 0 and 1 go to the debug output only;
//     levels 2 to 4 go to the log;
//   - UTF-16 messages of levels 0 to 4 go to the log;
//   - other levels, and levels below the minimum level, are dropped.
//
// Two sinks implement ILog: CFileLog writes straight to a file, and
// CFMappingLog appends to a 128 KiB block of named shared memory that a
// supervising process drains to a file (it survives a crash of the writer).
// When nothing was set up, the first message creates "DefaultLog.log" in the
// current folder with minimum level 0.
//
// Narrow text: UTF-16 messages are converted to UTF-8, so every character
// converts (an unpaired surrogate becomes U+FFFD).
//
// Logging never fails the caller: every function here swallows its errors.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/SharedMemory.h"

namespace tarnwick {

class ILog {
 public:
  virtual bool OpenW(std::u16string_view name) = 0;
  virtual bool OpenA(std::string_view name) = 0;
  virtual bool Write(const void* bytes, std::size_t length) = 0;
  virtual ~ILog() = default;
};

// Writes to a file that it creates (an existing one is emptied). Each
// Write is one write() on a descriptor opened for appending, so lines from
// several threads interleave only at line boundaries.
class CFileLog : public ILog {
 public:
  CFileLog() = default;
  ~CFileLog() override;
  CFileLog(const CFileLog&) = delete;
  CFileLog& operator=(const CFileLog&) = delete;

  // The name is converted to UTF-8 for the Linux file system.
  bool OpenW(std::u16string_view name) override;
  bool OpenA(std::string_view name) override;
  bool Write(const void* bytes, std::size_t length) override;

 private:
  int fd_ = -1;
};

// Appends to the shared log block:
//
//   offset 0  le32  number of text bytes held (n)
//   offset 4  n     log text, narrow characters, lines ending in CR LF
//
// The block is the whole of the shared-memory object "/QDX{6A953C86-...}"
// (131,072 bytes). The mutex that guards it lives in a second small object
// named after the log mutex, "/QDX_MUTEX{8B3A567E-...}": a robust,
// process-shared mutex, so a process that dies holding it does not block
// the others (the next locker takes it over; n is always stored after the
// text it counts, so the block is consistent wherever the holder stopped).
class CFMappingLog : public ILog {
 public:
  static constexpr std::size_t kBlockSize = 131072;
  static constexpr std::size_t kLengthOffset = 0;
  static constexpr std::size_t kTextOffset = 4;
  static constexpr std::size_t kTextCapacity = kBlockSize - kTextOffset;
  static constexpr int kMutexTimeoutMs = 1000;
  static constexpr const char* kMappingName = "QDX{6A953C86-C2A8-477e-A877-EE93FFD91009}";
  static constexpr const char* kMutexName = "QDX_MUTEX{8B3A567E-D9F7-4737-AF8A-785FD36EC8AB}";

  static constexpr int kCreate = 0;        // create the block (supervising process)
  static constexpr int kOpenExisting = 1;  // open the block made by the supervisor

  // Maps the block (creating it with kCreate) and creates or opens the
  // mutex. A fresh view starts empty: n is set to 0 in both cases, so
  // opening discards text not yet drained. Without a view every Write
  // fails.
  explicit CFMappingLog(int openFlag);
  // Same with other object names (plain or POSIX), e.g. for tests that must
  // not meet a running instance.
  CFMappingLog(int openFlag, std::string_view mappingName, std::string_view mutexName);
  ~CFMappingLog() override = default;
  CFMappingLog(const CFMappingLog&) = delete;
  CFMappingLog& operator=(const CFMappingLog&) = delete;

  // The block needs no file: both do nothing and answer true.
  bool OpenW(std::u16string_view name) override;
  bool OpenA(std::string_view name) override;
  // Appends the bytes when they fit whole; otherwise drops them (false).
  bool Write(const void* bytes, std::size_t length) override;

  // Writes the held text to fd and empties the block; true when every held
  // byte was written.
  bool SaveAsFile(int fd);
  // The current n, read without the mutex (the supervisor polls it).
  std::uint32_t HeldLength() const;
  bool HasView() const { return block_ != nullptr; }
  int OpenFlag() const { return openFlag_; }

  // Takes the block's mutex and keeps it until UnlockForTesting (or the
  // death of the process). Tests use it to play a writer that dies holding
  // the lock.
  bool LockForTesting();
  void UnlockForTesting();

 private:
  platform::SharedMemory mapping_;
  platform::SharedMutex mutex_;
  std::uint8_t* block_ = nullptr;
  std::size_t blockSize_ = 0;
  int openFlag_ = kCreate;
};

// --- Process-wide log -------------------------------------------------------

// Sink kinds for InitLog / InitLogW.
constexpr int kLogSinkFile = 0;     // the process's CFileLog, opened on the name
constexpr int kLogSinkMapping = 1;  // the process's CFMappingLog on the existing block

// Set up the log once: when no log exists, take the sink of the given kind
// (any other kind gives no log), open it on the name and set the minimum
// level. When a log exists, do nothing (the first initialisation wins).
// The log is set up even when its sink does not open (its writes then go
// nowhere). Returns true when this call set up the log and the sink opened.
bool InitLog(const char* name, int minLevel, int kind);
bool InitLogW(const char16_t* name, int minLevel, int kind);

// Switches logging off for the rest of the process: the current log is
// dropped, later initialisations are ignored and no default log is made.
// For programs that must never write "DefaultLog.log" to the current folder
// when their own log cannot be opened.
void DisableLog();

// Format one line and route it by level (see the top of this file). The
// message is cut to 2045 characters so that it, CR LF and a NUL fit in a
// buffer of 2048.
void WriteLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WriteLogV(int level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void WriteLog1(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteLog2(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteLog3(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteLog4(const char* format, ...) __attribute__((format(printf, 1, 2)));

// UTF-16 formats take: %d %i %u %o %x %X %c (one UTF-16 unit, passed as
// int) %f %e %g %p %%, %s and %ls (const char16_t*), %S and %hs (narrow
// const char*), with flags, width, precision ('*' too) and the sizes h hh l
// ll I64 I32 z j t (so "%I64d" and "%lld" both take a 64-bit integer).
// An unknown conversion is copied to the output as written.
void WriteLogW(int level, const char16_t* format, ...);
void WriteLogWV(int level, const char16_t* format, va_list args);
void WriteLogW1(const char16_t* format, ...);
void WriteLogW2(const char16_t* format, ...);
void WriteLogW3(const char16_t* format, ...);
void WriteLogW4(const char16_t* format, ...);

// The current log, or null.
ILog* GetLog();

// The UTF-16 formatter behind WriteLogW, without the line cut (for tests
// and for callers that build UTF-16 texts the same way).
std::u16string FormatUtf16(const char16_t* format, va_list args);

// Receives text without its CR LF.
using LogTextHandler = std::function<void(std::string_view text)>;

// Where narrow messages of levels 0 and 1 go. The default writes them to
// stderr when the environment variable TARNWICK_DEBUG_LOG is set, and
// discards them otherwise. An empty handler restores the default.
void SetLogDebugOutput(LogTextHandler handler);
// Receives the sinks' own failure texts (e.g. a mutex wait that timed out).
// The default discards them; an empty handler restores it.
void SetLogDiagnosticsHook(LogTextHandler handler);

// Forgets the log and its sinks and restores every default (level 0,
// logging enabled, object names, debug output, diagnostics hook). Not safe while other
// threads log.
void ResetLogForTesting();
// Object names for the process's CFMappingLog when it is created next
// (the desktop program gives each user session its own block).
void SetLogObjectNames(std::string_view mappingName, std::string_view mutexName);
// The same, for tests that must not meet a running instance.
void SetLogObjectNamesForTesting(std::string_view mappingName, std::string_view mutexName);

}  // namespace tarnwick

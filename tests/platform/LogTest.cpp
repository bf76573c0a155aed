/*
 * Drives the log through its global calls and compares the exact bytes that reach a file, the
 * debug output or the shared block. InitLog or InitLogW installs one log with a minimum level and
 * a sink; WriteLog and WriteLogW then filter by level, format, cut long text and pass it on, with
 * CR LF added for files and the block. That log is process-wide state, so a test that needs
 * another set-up must reset it first. Other tests call the UTF-16 formatter and the file log
 * directly, without the global log.
 */
#include "platform/Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <map>
#include <thread>

#include "core/Text.h"
#include "platform/LogTestSupport.h"
#include "support/TestSupport.h"

namespace tarnwick {
namespace {

using test::ReadFile;
using test::SharedLogNames;
using test::SplitCrLf;
using test::TempDir;
using test::TextCapture;

// The first initialisation wins, so a log left behind by one test would make the next test's
// InitLog fail. Resetting on both sides prevents that.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetLogForTesting(); }
  void TearDown() override { ResetLogForTesting(); }
};

// Turns a variable argument list into the va_list that FormatUtf16 takes. The usual promotions
// apply: a char arrives as int and a float as double.
std::u16string Fmt(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  std::u16string out = FormatUtf16(format, args);
  va_end(args);
  return out;
}

// Changes the current folder for the life of the object.
class CurrentDir {
 public:
  // old_ is initialised before the body runs, so it holds the folder from before the change.
  explicit CurrentDir(const std::filesystem::path& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  // The error_code overload keeps a failed return to the old folder from throwing out of the
  // destructor.
  ~CurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }

 private:
  std::filesystem::path old_;
};

// A message passes when its level is 0 to 4 and not below the minimum. Narrow messages of level 0
// and 1 then go to the debug output, while wide ones of the same levels go to the file. Level -1
// is dropped even with a minimum of -5, so a low minimum does not open up negative levels.
TEST_F(LogTest, RoutesByWidthLevelAndMinimumLevel) {
  enum Dest { kNowhere, kLogFile, kDebugOutput };
  const struct {
    bool wide;
    int level;
    int minLevel;
    Dest dest;
  } cases[] = {
      {false, 0, 0, kDebugOutput}, {false, 1, 0, kDebugOutput}, {false, 2, 0, kLogFile},
      {false, 3, 0, kLogFile},     {false, 4, 0, kLogFile},     {false, 5, 0, kNowhere},
      {false, -1, 0, kNowhere},    {false, -1, -5, kNowhere},   {false, 0, -1, kDebugOutput},
      {false, 1, 2, kNowhere},     {false, 2, 2, kLogFile},     {false, 2, 3, kNowhere},
      {false, 4, 4, kLogFile},     {false, 4, 5, kNowhere},     {true, 0, 0, kLogFile},
      {true, 1, 0, kLogFile},      {true, 2, 0, kLogFile},      {true, 4, 0, kLogFile},
      {true, 5, 0, kNowhere},      {true, -1, 0, kNowhere},     {true, 1, 2, kNowhere},
      {true, 2, 2, kLogFile},      {true, 3, 4, kNowhere},      {true, 4, 4, kLogFile},
  };
  TempDir dir;
  const std::string path = (dir / "route.log").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "wide " << c.wide << " level " << c.level << " min " << c.minLevel);
    // Without this reset InitLog would keep the previous row's log and minimum level.
    ResetLogForTesting();
    TextCapture debug;
    SetLogDebugOutput(debug.Handler());
    InitLog(path.c_str(), c.minLevel, kLogSinkFile);
    if (c.wide) {
      WriteLogW(c.level, u"message %d %s", 7, u"x");
    } else {
      WriteLog(c.level, "message %d %s", 7, "x");
    }
    // Opening empties the file, so the shared path holds this row's message alone. The debug
    // output gets the text without CR LF.
    EXPECT_EQ(ReadFile(path), c.dest == kLogFile ? "message 7 x\r\n" : "");
    EXPECT_EQ(debug.Texts(), c.dest == kDebugOutput ? std::vector<std::string>{"message 7 x"}
                                                    : std::vector<std::string>{});
  }
}

TEST_F(LogTest, FixedLevelShorthandsUseTheirLevel) {
  TempDir dir;
  const std::string path = (dir / "short.log").string();
  TextCapture debug;
  SetLogDebugOutput(debug.Handler());
  InitLog(path.c_str(), 0, kLogSinkFile);
  WriteLog1("n%d", 1);
  WriteLog2("n%d", 2);
  WriteLog3("n%d", 3);
  WriteLog4("n%d", 4);
  WriteLogW1(u"w%d", 1);
  WriteLogW2(u"w%d", 2);
  WriteLogW3(u"w%d", 3);
  WriteLogW4(u"w%d", 4);
  // "n1" is missing here because narrow level 1 goes to the debug output; "w1" is present because
  // wide level 1 goes to the file.
  EXPECT_EQ(ReadFile(path), "n2\r\nn3\r\nn4\r\nw1\r\nw2\r\nw3\r\nw4\r\n");
  EXPECT_EQ(debug.Texts(), std::vector<std::string>{"n1"});

  // With minimum level 3 the shorthands below it are dropped.
  ResetLogForTesting();
  InitLog(path.c_str(), 3, kLogSinkFile);
  WriteLog2("n%d", 2);
  WriteLogW2(u"w%d", 2);
  WriteLog3("n%d", 3);
  WriteLogW4(u"w%d", 4);
  // The earlier seven lines are gone as well, since the second InitLog emptied the same file.
  EXPECT_EQ(ReadFile(path), "n3\r\nw4\r\n");
}

// Later calls answer false and change nothing: the log object stays the same, no second file
// appears, and the minimum stays 3 although the refused calls asked for 0.
TEST_F(LogTest, FirstInitialisationWins) {
  TempDir dir;
  const std::string first = (dir / "first.log").string();
  const std::string second = (dir / "second.log").string();
  EXPECT_TRUE(InitLog(first.c_str(), 3, kLogSinkFile));
  ILog* log = GetLog();
  ASSERT_NE(log, nullptr);
  EXPECT_FALSE(InitLog(second.c_str(), 0, kLogSinkFile));
  EXPECT_FALSE(InitLogW(u"third.log", 0, kLogSinkFile));
  EXPECT_EQ(GetLog(), log);
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_FALSE(std::filesystem::exists(dir / "third.log"));
  WriteLog(2, "below the first minimum");
  WriteLog(3, "kept");
  EXPECT_EQ(ReadFile(first), "kept\r\n");
}

// An unknown sink kind is refused before anything is installed, so a later valid call still
// succeeds. This differs from a file that cannot be opened, which does use up the initialisation.
TEST_F(LogTest, UnknownKindGivesNoLogAndLeavesInitialisationOpen) {
  TempDir dir;
  const std::string path = (dir / "later.log").string();
  EXPECT_FALSE(InitLog(path.c_str(), 0, 2));
  EXPECT_FALSE(InitLogW(u"x.log", 0, -1));
  EXPECT_EQ(GetLog(), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(InitLog(path.c_str(), 0, kLogSinkFile));
  EXPECT_NE(GetLog(), nullptr);
  WriteLog(2, "now logged");
  EXPECT_EQ(ReadFile(path), "now logged\r\n");
}

// The UTF-16 name is converted to UTF-8 for the file system, so the file is found under the same
// bytes that the name was built from. The text takes the same path: two characters become six
// bytes.
TEST_F(LogTest, UnicodeFileNameIsUtf8OnDisk) {
  TempDir dir;
  const std::u16string name = FromUtf8((dir / "caf\xc3\xa9-\xe6\x97\xa5.log").string());
  InitLogW(name.c_str(), 0, kLogSinkFile);
  WriteLogW(0, u"%s", u"\u65e5\u672c");
  EXPECT_EQ(ReadFile(dir / "caf\xc3\xa9-\xe6\x97\xa5.log"), "\xe6\x97\xa5\xe6\x9c\xac\r\n");
}

// The limit is 2045 characters before CR LF, counted in bytes for narrow text and in UTF-16 units
// for wide text. A character lying across the limit is dropped whole: 2044 letters plus a 2-byte
// character make 2046 bytes, and a cut at 2045 would leave half of it, so 2044 remain.
TEST_F(LogTest, LongMessagesAreCutTo2045CharactersAndKeepCrLf) {
  const std::string a2044(2044, 'a');
  const std::u16string w2044(2044, u'w');
  const struct {
    std::string narrowArg;    // used when wideArg is empty
    std::u16string wideArg;
    std::string expectedText;  // without CR LF
  } cases[] = {
      {std::string(2044, 'a'), u"", std::string(2044, 'a')},
      {std::string(2045, 'a'), u"", std::string(2045, 'a')},
      {std::string(2046, 'a'), u"", std::string(2045, 'a')},
      {std::string(5000, 'a'), u"", std::string(2045, 'a')},
      // A cut never splits a UTF-8 sequence: the 2-byte character at
      // 2044..2045 goes whole.
      {a2044 + "\xc3\xa9", u"", a2044},
      {"", std::u16string(2045, u'w'), std::string(2045, 'w')},
      {"", std::u16string(2046, u'w'), std::string(2045, 'w')},
      {"", std::u16string(9000, u'w'), std::string(2045, 'w')},
      // Surrogate pair at 2044..2045 is not split either.
      {"", w2044 + u"\U0001F600", std::string(2044, 'w')},
      // The cut counts UTF-16 characters; the UTF-8 line may be longer.
      {"", std::u16string(2045, u'\u00e9'), [] {
         // 2045 characters of two bytes each give 4090 bytes, which shows that the wide cut
         // happens before the conversion to UTF-8.
         std::string s;
         for (int i = 0; i < 2045; ++i) s += "\xc3\xa9";
         return s;
       }()},
  };
  TempDir dir;
  const std::string path = (dir / "cut.log").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "narrow " << c.narrowArg.size() << " wide " << c.wideArg.size());
    ResetLogForTesting();
    InitLog(path.c_str(), 0, kLogSinkFile);
    if (c.wideArg.empty()) {
      WriteLog(2, "%s", c.narrowArg.c_str());
    } else {
      WriteLogW(2, u"%s", c.wideArg.c_str());
    }
    const std::string got = ReadFile(path);
    EXPECT_EQ(got.size(), c.expectedText.size() + 2);
    EXPECT_EQ(got, c.expectedText + "\r\n");
  }
}

// Here %s takes UTF-16 text and %S takes UTF-8 text, while %ls and %hs name the width outright.
// %hd keeps 16 bits, so 70000 gives 70000 - 65536 = 4464, and %hhd turns 255 into -1. The unknown
// %k is copied and uses up no argument, so the %d after it still gets 3. A null string prints as
// (null), and a lone % at the end is kept.
TEST_F(LogTest, Utf16Formats) {
  // Neither value fits in 32 bits, so a length prefix that was read wrongly would show up in the
  // digits.
  const std::int64_t big = -9000000000LL;
  const std::uint64_t huge = 18446744073709551615ULL;
  const struct {
    std::u16string expected;
    std::u16string got;
  } cases[] = {
      {u"plain text", Fmt(u"plain text")},
      {u"-5|7|4000000000", Fmt(u"%d|%i|%u", -5, 7, 4000000000u)},
      {u"ff FF 0xff 0000BEEF 17", Fmt(u"%x %X %#x %08X %o", 255, 255, 255, 0xBEEF, 15)},
      {u"-9000000000 18446744073709551615", Fmt(u"%I64d %I64u", big, huge)},
      {u"-9000000000 18446744073709551615", Fmt(u"%lld %llu", static_cast<long long>(big),
                                                static_cast<unsigned long long>(huge))},
      {u"-42 42 42", Fmt(u"%I32d %zu %ld", -42, std::size_t{42}, 42L)},
      {u"4464 -1", Fmt(u"%hd %hhd", 70000, 255)},
      {u"wide|narrow|ls|hs", Fmt(u"%s|%S|%ls|%hs", u"wide", "narrow", u"ls", "hs")},
      {u"caf\u00e9 \u65e5\U0001F600", Fmt(u"%S %s", "caf\xc3\xa9", u"\u65e5\U0001F600")},
      {u"   ab|ab   |ab|(null)|(null)", Fmt(u"%5s|%-5s|%.2s|%s|%S", u"ab", u"ab", u"abcdef",
                                           static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr))},
      {u"   7|8  |xy", Fmt(u"%*d|%-*d|%.*s", 4, 7, 3, 8, 2, u"xyz")},
      {u"Z\u65e5 A", Fmt(u"%c%c%2C", static_cast<int>(u'Z'), 0x65E5, 'A')},
      {u"1.500000 3.14 1.000000e+03 0.25", Fmt(u"%f %.2f %e %g", 1.5, 3.14159, 1000.0, 0.25)},
      {u"scan time: 2.500000 second", Fmt(u"scan time: %f second", 2.5)},
      {u"100% done", Fmt(u"100%% done")},
      {u"50%", Fmt(u"50%")},
      {u"%k|3", Fmt(u"%k|%d", 3)},
      {u"+5 -5  5", Fmt(u"%+d %d % d", 5, -5, 5)},
  };
  // The comparison is made in UTF-8, so a mismatch prints as readable text.
  for (const auto& c : cases) {
    EXPECT_EQ(ToUtf8(c.got), ToUtf8(c.expected));
  }
}

TEST_F(LogTest, WideMessagesAreWrittenAsUtf8) {
  TempDir dir;
  const std::string path = (dir / "wide.log").string();
  InitLog(path.c_str(), 0, kLogSinkFile);
  // 1 shifted left by 40 is 1099511627776, beyond 32 bits, so the 64-bit argument has to be read
  // at full width.
  WriteLogW(3, u"batch_read_sector start %I64d, count: %I64d", std::int64_t{1} << 40, std::int64_t{6144});
  WriteLogW(2, u"recover file fail, :%s", u"\u65e5\u672c.jpg");
  // An unpaired surrogate still converts (to U+FFFD) and the text goes on.
  const char16_t broken[] = {u'a', 0xD800, u'b', 0};
  WriteLogW(2, u"%s", broken);
  // The expected literal is split before the final b because a hex escape runs on over hex digits
  // and would take the b in.
  EXPECT_EQ(ReadFile(path),
            "batch_read_sector start 1099511627776, count: 6144\r\n"
            "recover file fail, :\xe6\x97\xa5\xe6\x9c\xac.jpg\r\n"
            "a\xef\xbf\xbd"
            "b\r\n");
}

TEST_F(LogTest, FirstMessageCreatesDefaultLogInCurrentFolder) {
  TempDir dir;
  // Declared after dir, so it is destroyed first and the process has left the temporary folder
  // before dir goes away.
  CurrentDir cwd(dir.path());
  // The old content must be gone afterwards, which shows that the default log is emptied and not
  // appended to.
  test::WriteFile(dir / "DefaultLog.log", "left over from an earlier run\r\n");

  // A UTF-16 message of level 0 lands in the new, emptied default log.
  WriteLogW(0, u"first %d", 1);
  ASSERT_NE(GetLog(), nullptr);
  WriteLog(2, "second %d", 2);
  EXPECT_EQ(ReadFile(dir / "DefaultLog.log"), "first 1\r\nsecond 2\r\n");

  // A narrow level-0 message also creates it, but goes to the debug output.
  ResetLogForTesting();
  TextCapture debug;
  SetLogDebugOutput(debug.Handler());
  // The file exists but is empty: creating the default log and choosing where the message goes are
  // separate steps.
  WriteLog(0, "debug only");
  ASSERT_NE(GetLog(), nullptr);
  EXPECT_EQ(ReadFile(dir / "DefaultLog.log"), "");
  EXPECT_EQ(debug.Texts(), std::vector<std::string>{"debug only"});
}

// Three states must each block the default log: a log whose file could not be opened, logging
// disabled before any set-up, and logging disabled after one. The current folder is the temporary
// one, so a stray DefaultLog.log would turn up there.
TEST_F(LogTest, LogThatCannotOpenOrIsDisabledNeverFallsBackToDefault) {
  TempDir dir;
  CurrentDir cwd(dir.path());

  // A file that cannot be made still counts as the log: no default follows.
  EXPECT_FALSE(InitLog((dir / "missing" / "x.log").c_str(), 0, kLogSinkFile));
  // InitLog reports the failure, yet the log object stays installed. That object is what keeps the
  // next message from creating a default log.
  EXPECT_NE(GetLog(), nullptr);
  WriteLog(2, "nowhere");
  WriteLogW(2, u"nowhere");

  // Switched off, before or after an initialisation.
  ResetLogForTesting();
  DisableLog();
  WriteLog(2, "nowhere");
  WriteLogW(0, u"nowhere");
  // Disabling also refuses later initialisations until the next reset, and the file is not
  // created.
  EXPECT_FALSE(InitLog((dir / "late.log").c_str(), 0, kLogSinkFile));
  EXPECT_EQ(GetLog(), nullptr);

  ResetLogForTesting();
  const auto path = dir / "switched-off.log";
  EXPECT_TRUE(InitLog(path.c_str(), 0, kLogSinkFile));
  WriteLog(2, "before");
  DisableLog();
  EXPECT_EQ(GetLog(), nullptr);
  WriteLog(2, "after");
  // The file keeps what was written before the switch-off; "after" reaches neither this file nor a
  // new one.
  EXPECT_EQ(ReadFile(path), "before\r\n");

  EXPECT_FALSE(std::filesystem::exists(dir / "DefaultLog.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "late.log"));
}

// The supervisor creates the block first, and the names are set before InitLogW attaches to it.
// From then on the global calls write into the block, and the supervisor drains them to a file.
TEST_F(LogTest, WorkerSetUpWritesToSharedBlock) {
  SharedLogNames names;
  CFMappingLog supervisor(CFMappingLog::kCreate, names.mapping, names.mutex);
  ASSERT_TRUE(supervisor.HasView());
  SetLogObjectNamesForTesting(names.mapping, names.mutex);
  TextCapture debug;
  SetLogDebugOutput(debug.Handler());

  InitLogW(u"", 2, kLogSinkMapping);
  ILog* log = GetLog();
  ASSERT_NE(log, nullptr);
  WriteLog(1, "narrow level one");
  EXPECT_EQ(supervisor.HeldLength(), 0u);
  // The minimum of 2 is checked before the routing, so a narrow level 1 message does not reach the
  // debug output either.
  EXPECT_TRUE(debug.Texts().empty());
  WriteLogW(2, u"wide %s", u"two");
  // "wide two" is 8 bytes and CR LF adds 2.
  EXPECT_EQ(supervisor.HeldLength(), 10u);

  TempDir dir;
  const std::string ignored = (dir / "ignored.log").string();
  // Refused because a log is already set; its minimum of 0 is ignored too, so the level 1 message
  // below is still dropped.
  InitLog(ignored.c_str(), 0, kLogSinkFile);
  EXPECT_EQ(GetLog(), log);
  EXPECT_FALSE(std::filesystem::exists(ignored));
  WriteLogW(1, u"still below the minimum");
  WriteLog(3, "narrow %lld", 5LL);

  const auto drained = dir / "qdxlog.log";
  const int fd = open(drained.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(supervisor.SaveAsFile(fd));
  close(fd);
  EXPECT_EQ(ReadFile(drained), "wide two\r\nnarrow 5\r\n");
  EXPECT_EQ(supervisor.HeldLength(), 0u);
}

// Four threads share one CFileLog without any locking of their own, so keeping each line whole is
// up to Write. Every line can be rebuilt from its thread and line number, which exposes torn,
// mixed or missing text.
TEST_F(LogTest, FileLogEmptiesFileAndKeepsLinesWholeAcrossThreads) {
  TempDir dir;
  const auto path = dir / "threads.log";
  test::WriteFile(path, "old content");
  CFileLog log;
  ASSERT_TRUE(log.OpenA(path.string()));
  EXPECT_EQ(ReadFile(path), "");

  constexpr int kThreads = 4;
  constexpr int kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < kLines; ++i) {
        // Lines of different lengths make a torn write visible.
        std::string line = "thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                           std::string(static_cast<std::size_t>(10 + (i * 37 + t * 11) % 300), char('a' + t)) + "\r\n";
        log.Write(line.data(), line.size());
      }
    });
  }
  // The threads hold a reference to log, and the file is complete only after the last one has
  // finished.
  for (auto& th : threads) th.join();

  std::map<int, int> nextLine;
  int total = 0;
  for (const std::string& line : SplitCrLf(ReadFile(path))) {
    int t = -1, i = -1;
    char tail[400] = {};
    ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %399s", &t, &i, tail), 3) << line;
    ASSERT_GE(t, 0);
    ASSERT_LT(t, kThreads);
    // Threads may interleave freely, but the numbers of one thread must rise by one. A thread not
    // seen before starts at 0, the value a new map entry gets.
    EXPECT_EQ(i, nextLine[t]) << "lines of one thread stay in order";
    EXPECT_EQ(std::string(tail),
              std::string(static_cast<std::size_t>(10 + (i * 37 + t * 11) % 300), char('a' + t)));
    nextLine[t] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kLines);
}

// A failed open leaves the log without a file, and Write then answers false. An empty name is
// refused as well.
TEST_F(LogTest, FileLogThatCannotOpenRefusesWrites) {
  TempDir dir;
  CFileLog log;
  EXPECT_FALSE(log.OpenA((dir / "missing" / "x.log").string()));
  EXPECT_FALSE(log.Write("x\r\n", 3));
  EXPECT_FALSE(log.OpenA(""));
}

}  // namespace
}  // namespace tarnwick

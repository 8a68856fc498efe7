// The engine's small utilities: key/value text, sizes, side files, lock retries, the shared random
// sequence, the byte-array pool, the reset event and the sequence helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "docdb/document/array_pool.h"
#include "docdb/document/async_manual_reset_event.h"
#include "docdb/document/dictionary_extensions.h"
#include "docdb/document/file_helper.h"
#include "docdb/document/io_exception_extensions.h"
#include "docdb/document/platform_errors.h"
#include "docdb/document/randomizer.h"
#include "docdb/document/sequence_extensions.h"
#include "docdb/document/utf8.h"
#include "docdb/document/zolt_exception.h"
#include "tests/support/temp_folder.h"

namespace docdb {
namespace {

// Pins down the helpers around the engine, from connection text to lazy sequences. ParseKeyValue
// fills a map of texts, and GetValue, GetEnum and GetFileSize convert its entries when asked, so a
// bad value is noticed on reading and not on parsing. The file tests tell a locked file, which is
// worth a retry, from other errors. The pool and event tests depend on the order of their steps,
// since each step changes the state the next one checks.
TEST(DictionaryExtensionsTest, KeyValueGrammar) {
  std::map<std::string, std::string> dict;
  DictionaryExtensions::ParseKeyValue(dict, R"(filename='C:\data\my.db';Connection=shared;)");
  EXPECT_EQ(dict["filename"], R"(C:\data\my.db)");
  EXPECT_EQ(dict["Connection"], "shared");
  dict.clear();
  // Spaces around keys and bare values are trimmed, and quotes keep the semicolon in 'x;y' from
  // ending the value.
  DictionaryExtensions::ParseKeyValue(dict, "a = 1 ; b = 'x;y'");
  EXPECT_EQ(dict["a"], "1");
  EXPECT_EQ(dict["b"], "x;y");
  dict.clear();
  // A backslash before a quote yields the quote, while the backslashes in C:\data\my.db above stay
  // as they are. Spaces inside quotes are kept, and a repeated key takes its last value.
  DictionaryExtensions::ParseKeyValue(dict, R"(p="say \"hi\"" ; q= ' kept ' ;r=2;r=3)");
  EXPECT_EQ(dict["p"], R"(say "hi")");
  EXPECT_EQ(dict["q"], " kept ");
  EXPECT_EQ(dict["r"], "3");
  // Text that ends while a value or an equals sign is still due throws. The space in "a=1; "
  // already begins a new key, whereas a semicolon at the very end is accepted.
  for (const char* bad : {"a=", "a=1;b", "a=1; "}) {
    std::map<std::string, std::string> partial;
    EXPECT_THROW(DictionaryExtensions::ParseKeyValue(partial, bad), IndexOutOfRangeException)
        << bad;
  }
  // Pairs are stored as they are read, so a failure leaves the earlier ones in the map.
  std::map<std::string, std::string> partial;
  EXPECT_THROW(DictionaryExtensions::ParseKeyValue(partial, "a=1;b"), IndexOutOfRangeException);
  EXPECT_EQ(partial["a"], "1");
}

TEST(DictionaryExtensionsTest, TypedValuesAndSizes) {
  enum class Mode { Direct = 0, Shared = 1 };
  std::map<std::string, std::string> dict{{"flag", " TRUE "}, {"n", "42"},    {"bad", "x"},
                                          {"mode", "SHARED"}, {"mode2", "1"}, {"size", "1 mb"}};
  EXPECT_TRUE(DictionaryExtensions::GetValue(dict, "flag", false));
  // The type of the default picks the conversion, which is why the defaults here are spelled with
  // exact types.
  EXPECT_EQ(DictionaryExtensions::GetValue(dict, "n", int32_t{0}), 42);
  EXPECT_EQ(DictionaryExtensions::GetValue(dict, "absent", int64_t{7}), 7);
  EXPECT_EQ(DictionaryExtensions::GetValue(dict, "bad", std::string("d")), "x");
  EXPECT_EQ(DictionaryExtensions::GetEnum(dict, "mode", Mode::Direct,
                                          {{"Direct", Mode::Direct}, {"Shared", Mode::Shared}}),
            Mode::Shared);
  // "1" is not a listed name, so it is read as the number behind the enum and gives Shared
  // although the list lacks it.
  EXPECT_EQ(DictionaryExtensions::GetEnum(dict, "mode2", Mode::Direct, {{"Direct", Mode::Direct}}),
            Mode::Shared);
  try {
    DictionaryExtensions::GetValue(dict, "bad", int32_t{0});
    FAIL();
  } catch (const ZoltException& e) {
    EXPECT_EQ(e.ErrorCode(), 0);
    EXPECT_STREQ(e.what(), "Invalid connection string value type for `bad`");
  }
  // Numbers are not read as booleans: 42 fails instead of counting as true.
  EXPECT_THROW(DictionaryExtensions::GetValue(dict, "n", false), ZoltException);
  EXPECT_EQ(DictionaryExtensions::GetFileSize(dict, "size", 5), 1048576);
  EXPECT_EQ(DictionaryExtensions::GetFileSize(dict, "absent", 5), 5);
  struct Case {
    const char* text;
    int64_t bytes;
  };
  // Units are powers of 1024. Text outside the grammar, such as "1.5MB" or "1KiB", gives 0 and no
  // error.
  const Case cases[] = {{"1MB", 1048576},  {"1m", 1048576}, {"100", 100}, {"2 GB", 2147483648LL},
                        {"1t", 1LL << 40}, {"3 bytes", 3},  {"4k", 4096}, {"1.5MB", 0},
                        {"1KiB", 0},       {"", 0},         {"mb", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(DictionaryExtensions::ParseFileSize(c.text), c.bytes) << c.text;
  // Well-formed digits too large for Int64 throw, where malformed text gives 0.
  EXPECT_THROW(DictionaryExtensions::ParseFileSize("99999999999999999999"), OverflowException);
  EXPECT_THROW(DictionaryExtensions::ParseFileSize("\xD9\xA3"),
               FormatException);  // Arabic-Indic three
}

TEST(FileHelperTest, FormatFileSize) {
  struct Case {
    int64_t bytes;
    const char* text;
  };
  // 1048575 is one byte short of 1 MB. The unit is picked before rounding, so it prints as 1024KB.
  // 8192000 bytes are 7.8125 MB and keep one decimal.
  const Case cases[] = {{0, "0B"},       {1023, "1023B"},     {1024, "1KB"},
                        {1536, "1.5KB"}, {1048575, "1024KB"}, {8192000, "7.8MB"},
                        {-2048, "-2KB"}, {1LL << 40, "1TB"}};
  for (const auto& c : cases)
    EXPECT_EQ(FileHelper::FormatFileSize(c.bytes), c.text) << c.bytes;
  // 2^50 bytes are 1024 TB, and there is no unit above TB.
  EXPECT_THROW(FileHelper::FormatFileSize(1LL << 50), ArgumentOutOfRangeException);
  // The magnitude of INT64_MIN does not fit in an Int64.
  EXPECT_THROW(FileHelper::FormatFileSize(INT64_MIN), OverflowException);
}

TEST(FileHelperTest, SuffixFiles) {
  test_support::TempFolder folder;
  std::string base = (folder.Path() / "y.db").string();
  // The suffix goes before the extension, or at the end if there is none.
  EXPECT_EQ(FileHelper::GetSuffixFile(base, "-log", false), (folder.Path() / "y-log.db").string());
  EXPECT_EQ(FileHelper::GetSuffixFile("/x/data", "-tmp", false), "/x/data-tmp");
  // Each temporary stream closes at the end of its statement, so both files exist before the
  // lookup and -2 is the first free number.
  std::ofstream(folder.Path() / "y-backup.db") << "1";
  std::ofstream(folder.Path() / "y-backup-1.db") << "1";
  EXPECT_EQ(FileHelper::GetSuffixFile(base, "-backup", true),
            (folder.Path() / "y-backup-2.db").string());
  // Without the check the plain name is returned even though that file exists.
  EXPECT_EQ(FileHelper::GetSuffixFile(base, "-backup", false),
            (folder.Path() / "y-backup.db").string());
}

TEST(FileHelperTest, RetriesOnlyWhileTheFileIsLocked) {
  int calls = 0;
  // Code 32 counts as locked, so the first two failures are retried and the third call succeeds.
  EXPECT_TRUE(FileHelper::TryExec(60, [&] {
    if (++calls < 3)
      throw IOException("held", 32);
  }));
  EXPECT_EQ(calls, 3);
  calls = 0;
  // Code 2 is no lock: the exception passes through after one call, however much time is left.
  EXPECT_THROW(FileHelper::TryExec(60,
                                   [&] {
                                     ++calls;
                                     throw IOException("gone", 2);
                                   }),
               IOException);
  EXPECT_EQ(calls, 1);
  // The low 16 bits of 0x20021 are 33, a lock code, so the higher bits are ignored. With no time
  // to wait, TryExec returns false where Exec throws.
  EXPECT_FALSE(FileHelper::TryExec(0, [] { throw IOException("held", 0x20021); }));
  EXPECT_THROW(FileHelper::Exec(0, [] { throw IOException("held", 33); }), IOException);
  EXPECT_THROW(FileHelper::Exec(5, [] { throw std::runtime_error("not io"); }), std::runtime_error);
  EXPECT_FALSE(IOExceptionExtensions::IsLocked(std::make_exception_ptr(std::runtime_error("x"))));
  EXPECT_THROW(IOExceptionExtensions::WaitIfLocked(std::make_exception_ptr(IOException("x", 5)), 0),
               IOException);
}

TEST(RandomizerTest, SameSequenceInEveryProcess) {
  SubtractiveGenerator generator(0);
  // The numbers follow from the seed alone, so a change to the algorithm shows here.
  EXPECT_EQ(generator.Next(), 1559595546);
  EXPECT_EQ(generator.Next(), 1755192844);
  // The shared generator may have been used earlier in the process, so only its range can be
  // checked.
  int32_t value = Randomizer::Next();
  EXPECT_GE(value, 0);
  EXPECT_LT(value, INT32_MAX);
}

TEST(ArrayPoolTest, BucketsAndReturns) {
  ArrayPool pool;
  // Lengths are rounded up to a bucket, 17 to 32, but a request beyond the largest bucket gets
  // exactly the length asked for.
  EXPECT_EQ(pool.Rent(17).size(), 32u);
  EXPECT_TRUE(pool.Rent(0).empty());
  EXPECT_EQ(pool.Rent(2000000).size(), 2000000u);
  EXPECT_THROW(pool.Rent(-1), ArgumentOutOfRangeException);
  EXPECT_EQ(pool.Available(16), 8);
  pool.Return(std::vector<uint8_t>(16));  // full bucket: dropped
  EXPECT_EQ(pool.Available(16), 8);
  auto a = pool.Rent(64);
  a[0] = 42;
  EXPECT_EQ(pool.Available(64), 7);
  pool.Return(std::move(a));
  // Arrays are handed out again uncleared, so a renter must not count on zeros.
  EXPECT_EQ(pool.Rent(64)[0], 42);  // the most recently returned array
  // 100 is served from the 128 bucket. The arrays are discarded, so eight rentals leave it empty.
  for (int i = 0; i < 8; ++i)
    pool.Rent(100);
  pool.Return(std::vector<uint8_t>(100));  // not a bucket length: dropped, never handed out short
  EXPECT_EQ(pool.Available(128), 0);
  // An empty bucket does not fail; a new array of full length is made.
  EXPECT_EQ(pool.Rent(128).size(), 128u);
}

TEST(AsyncManualResetEventTest, GenerationsCompleteAndRenew) {
  AsyncManualResetEvent event;
  auto first = event.WaitAsync();
  // The waiter above belongs to the current generation. If Reset replaced it here, the later Set
  // would not wake that waiter.
  event.Reset();  // incomplete: nothing happens
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  std::thread setter([&] { event.Set(); });
  // Blocks until the other thread calls Set.
  EXPECT_TRUE(first.get());
  setter.join();
  event.Set();
  EXPECT_TRUE(event.IsSet());
  // Once the event is set, Reset starts a new generation, so the wait below is pending again.
  event.Reset();
  EXPECT_FALSE(event.IsSet());
  EXPECT_EQ(event.WaitAsync().wait_for(std::chrono::seconds(0)), std::future_status::timeout);
}

// Turns a list into a function that hands out one item per call and returns false at the end,
// leaving out untouched. The list and the position are held by shared pointers, so copies of the
// function move one common position instead of each starting over.
template <class T>
Generator<T> FromList(std::vector<T> items) {
  auto list = std::make_shared<std::vector<T>>(std::move(items));
  auto index = std::make_shared<size_t>(0);
  return [list, index](T& out) {
    if (*index >= list->size())
      return false;
    out = (*list)[(*index)++];
    return true;
  };
}

TEST(SequenceExtensionsTest, IsLastAndDistinctBy) {
  // Absent items are left out. The flag takes one read ahead: B can be marked as not last only
  // after C has been seen.
  auto flagged = SequenceExtensions::IsLast(
      FromList<std::optional<std::string>>({"A", std::nullopt, "B", "C"}));
  std::vector<std::pair<std::string, bool>> seen;
  LastItem<std::optional<std::string>> item;
  while (flagged(item))
    seen.emplace_back(*item.Item, item.IsLast);
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, bool>>{{"A", false}, {"B", false}, {"C", true}}));
  auto ending_absent = SequenceExtensions::IsLast(FromList<std::optional<int>>({1, std::nullopt}));
  LastItem<std::optional<int>> last;
  ASSERT_TRUE(ending_absent(last));
  // Something followed the 1, though it was absent, so this sequence ends without an item flagged
  // as last.
  EXPECT_FALSE(last.IsLast);
  EXPECT_FALSE(ending_absent(last));
  auto none = SequenceExtensions::IsLast(FromList<int>({}));
  LastItem<int> nothing;
  EXPECT_FALSE(none(nothing));
  // A zero is an ordinary item and must not be mistaken for an absent one.
  auto zeros = SequenceExtensions::IsLast(FromList<int>({0}));
  ASSERT_TRUE(zeros(nothing));
  EXPECT_TRUE(nothing.IsLast);

  // The first item with a given key is kept: "A" has the key "a", already seen, and is dropped.
  auto distinct = SequenceExtensions::DistinctBy<std::string, std::string>(
      FromList<std::string>({"a", "B", "A"}),
      [](const std::string& s) { return Utf8::ToLower(s); });
  std::vector<std::string> kept;
  std::string text;
  while (distinct(text))
    kept.push_back(text);
  EXPECT_EQ(kept, (std::vector<std::string>{"a", "B"}));
  // The extra parentheses keep the comma in <int, int> from splitting the macro's arguments.
  EXPECT_THROW((SequenceExtensions::DistinctBy<int, int>(nullptr, [](const int& i) { return i; })),
               ArgumentNullException);
  std::set<int> set{1};
  std::vector<int> more{2, 3};
  EXPECT_EQ(HashSetExtensions::AddRange(set, &more).size(), 3u);
  // The earlier call changed the set itself, and a null source adds nothing, so the size stays 3.
  EXPECT_EQ(HashSetExtensions::AddRange(set, static_cast<std::vector<int>*>(nullptr)).size(), 3u);
}

}  // namespace
}  // namespace docdb

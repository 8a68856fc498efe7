// Ranged downloads against a scripted server in memory, whose answers to chosen ranges break
// off, come back short or refuse: whatever strikes, a download that ends well has every byte of
// the blob in place, holes and overlaps included, and one that cannot finish raises. The ranges
// here meet exactly at the short opening range's edge, which the relay tests only hit by chance.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "host/http_client.h"
#include "storage/file_stream.h"
#include "storage/http_range_download.h"
#include "tests/storage/provider_fixtures.h"

namespace storage {
namespace {

constexpr int64_t kMiB = 1 << 20;
// Small pieces keep the blobs small; the opening range stays its own 1 MiB.
constexpr int64_t kTestPiece = 4 * kMiB;
constexpr size_t kChunk = 16 << 10;  // as the HTTP client hands a body over
const std::string kTag = "\"v1\"";

enum class Strike {
  None,
  CutAfter,    // sends `bytes` of the answer, then the connection breaks
  ShortRange,  // tells and sends a range of only `bytes` bytes
  WholeBlob,   // ignores the range and sends the whole blob with status 200
  Replaced,    // answers 412, as for a blob replaced since the opening range
};

struct Fault {
  Strike strike = Strike::None;
  // Strikes ranged requests that start in the first MiB from here, so that the requests again for
  // the rest of a range struck early are struck too.
  int64_t range_from = 0;
  int64_t bytes = 0;
  int times = 1;  // how many such requests it strikes
};

// Serves blob the way the storage services do, with the fault on its ranged requests.
class ScriptedServer {
 public:
  ScriptedServer(const std::string& blob, Fault fault) : blob_(blob), fault_(fault) {}

  host::HttpResponse Answer(int64_t first, int64_t last, const std::string& etag,
                            const host::HttpBodySink& sink) {
    const int64_t size = static_cast<int64_t>(blob_.size());
    host::HttpResponse answer;
    answer.headers.emplace_back("etag", kTag);
    if (last < 0) {  // the plain request
      answer.status = 200;
      answer.headers.emplace_back("content-length", std::to_string(size));
      Send(sink, 0, size, size);
      return answer;
    }
    Strike strike = StrikeFor(first);
    if (strike == Strike::Replaced || (!etag.empty() && etag != kTag)) {
      answer.status = 412;
      return answer;
    }
    if (strike == Strike::WholeBlob) {
      answer.status = 200;
      Send(sink, 0, size, size);
      return answer;
    }
    if (first >= size) {
      answer.status = 416;
      return answer;
    }
    int64_t end = std::min(last + 1, size);
    if (strike == Strike::ShortRange)
      end = std::min(end, first + fault_.bytes);
    answer.status = 206;
    answer.headers.emplace_back("content-range", "bytes " + std::to_string(first) + "-" +
                                                     std::to_string(end - 1) + "/" +
                                                     std::to_string(size));
    Send(sink, first, end, strike == Strike::CutAfter ? first + fault_.bytes : end);
    return answer;
  }

  int RangedRequests() const { return ranged_; }

 private:
  Strike StrikeFor(int64_t first) {
    ++ranged_;
    std::lock_guard lock(mutex_);
    if (fault_.strike == Strike::None || first < fault_.range_from ||
        first >= fault_.range_from + kMiB || struck_ >= fault_.times)
      return Strike::None;
    ++struck_;
    return fault_.strike;
  }

  // Bytes [from, end) in chunks; the connection breaks at cut_at when that comes first.
  void Send(const host::HttpBodySink& sink, int64_t from, int64_t end, int64_t cut_at) {
    for (int64_t at = from; at < end;) {
      if (at >= cut_at)
        throw host::HttpException(56, "Connection reset by peer");
      int64_t n = std::min<int64_t>({static_cast<int64_t>(kChunk), end - at, cut_at - at});
      if (!sink(blob_.data() + at, static_cast<size_t>(n)))
        throw host::HttpException(23, "Failure writing output to destination");
      at += n;
    }
  }

  const std::string& blob_;
  Fault fault_;
  std::mutex mutex_;
  int struck_ = 0;
  std::atomic<int> ranged_{0};
};

std::string FileContent(FileStream& file) {
  file.Seek(0);
  std::string content;
  char buffer[1 << 16];
  while (size_t n = file.Read(buffer, sizeof buffer))
    content.append(buffer, n);
  return content;
}

struct RangeFaultCase {
  std::string name;
  int64_t blob_bytes;
  Fault fault;
  bool completes;
};

void PrintTo(const RangeFaultCase& c, std::ostream* out) {
  *out << c.name;
}

class HttpRangeDownloadFaultTest : public ::testing::TestWithParam<RangeFaultCase> {};

TEST_P(HttpRangeDownloadFaultTest, EveryByteInPlaceOrFails) {
  const RangeFaultCase& c = GetParam();
  const std::string blob = fixtures::RandomBytes(static_cast<size_t>(c.blob_bytes), 5);
  ScriptedServer server(blob, c.fault);
  HttpRangeDownload download(
      [&server](int64_t first, int64_t last, const std::string& etag,
                const host::HttpBodySink& sink,
                std::stop_token) { return server.Answer(first, last, etag, sink); },
      [](const host::HttpResponse& answer, const std::string&) {
        if (answer.status >= 300)
          throw std::runtime_error("refused with status " + std::to_string(answer.status));
      },
      kTestPiece);
  auto file = FileStream::Temporary();
  if (!c.completes) {
    EXPECT_ANY_THROW(download.Into(*file, {})) << "a download that could not finish ended well";
    return;
  }
  download.Into(*file, {});
  std::string copy = FileContent(*file);
  ASSERT_EQ(copy.size(), blob.size());
  EXPECT_TRUE(copy == blob) << "the download differs from the blob";
  if (c.fault.strike != Strike::WholeBlob) {
    EXPECT_GE(server.RangedRequests(), 2) << "the blob was not fetched in ranges";
  }
}

constexpr int64_t kBlob = kMiB + 3 * kTestPiece + 12345;  // opening, two pieces, a short one
constexpr int64_t kSecondPiece = kMiB + kTestPiece;

const RangeFaultCase kRangeFaultCases[] = {
    {"NoFault", kBlob, {}, true},
    {"OpeningRangeCut", kBlob, {Strike::CutAfter, 0, 300 << 10}, true},
    {"OpeningRangeCutAtItsLastChunk", kBlob, {Strike::CutAfter, 0, kMiB - 1}, true},
    {"OpeningRangeShort", kBlob, {Strike::ShortRange, 0, 100000}, true},
    {"OpeningRangeShortTwice", kBlob, {Strike::ShortRange, 0, 7, 2}, true},
    {"OpeningRangeAnsweredWhole", kBlob, {Strike::WholeBlob, 0}, true},
    {"FirstPieceCut", kBlob, {Strike::CutAfter, kMiB, kMiB + 5}, true},
    {"LaterPieceShort", kBlob, {Strike::ShortRange, kSecondPiece, kTestPiece - 1}, true},
    {"LaterPieceCutThrice", kBlob, {Strike::CutAfter, kSecondPiece, 3 * kChunk, 3}, true},
    {"LastPieceShort", kBlob, {Strike::ShortRange, kMiB + 3 * kTestPiece, 12344}, true},
    {"OneByteAfterTheOpeningRange", kMiB + 1, {Strike::ShortRange, 0, kMiB - 1}, true},
    {"OnePieceAfterTheOpeningRange", kMiB + kTestPiece, {Strike::CutAfter, kMiB, 1}, true},
    {"LaterPieceEveryAnswerShort", kBlob, {Strike::ShortRange, kSecondPiece, 1000, 1000}, false},
    {"OpeningRangeEveryAnswerCut", kBlob, {Strike::CutAfter, 0, kMiB / 2, 1000}, false},
    {"ReplacedBeforeALaterPiece", kBlob, {Strike::Replaced, kSecondPiece}, false},
};

INSTANTIATE_TEST_SUITE_P(Faults, HttpRangeDownloadFaultTest, ::testing::ValuesIn(kRangeFaultCases),
                         [](const auto& info) { return info.param.name; });

// The writeback hint fails on a destination that is no file on disk (ESPIPE): it is a hint,
// and the download still ends well.
TEST(HttpRangeDownloadWriteBackTest, AFailingHintDoesNotFailTheDownload) {
  const std::string blob = fixtures::RandomBytes(static_cast<size_t>(kBlob), 6);
  ScriptedServer server(blob, {});
  HttpRangeDownload download(
      [&server](int64_t first, int64_t last, const std::string& etag,
                const host::HttpBodySink& sink,
                std::stop_token) { return server.Answer(first, last, etag, sink); },
      [](const host::HttpResponse&, const std::string&) {}, kTestPiece);
  FileStream sink("/dev/null", FileStream::Mode::OpenOrCreateWrite);
  EXPECT_NO_THROW(download.Into(sink, {}));
  EXPECT_GE(server.RangedRequests(), 2) << "the blob was not fetched in ranges";
}

struct RangeSizeCase {
  const char* name;
  int64_t rest;
  int streams;
  int64_t range_size;
};

TEST(HttpRangeDownloadRangeSizeTest, TwoRangesAStreamWithinTheSmallestAndLargest) {
  constexpr int64_t kPiece = HttpRangeDownload::kDefaultPiece;
  constexpr int64_t kLargest = HttpRangeDownload::kLargestRangeInPieces * kPiece;
  const RangeSizeCase cases[] = {
      {"OneByte", 1, 4, kPiece},
      {"BelowTwoSmallestAStream", 8 * kPiece - 1, 4, kPiece},
      {"JustOverTwoSmallestAStream", 8 * kPiece + 1, 4, kPiece + 1},
      {"HalfAGigabyteAfterTheOpeningRange", 511 * kMiB, 4, 511 * kMiB / 8},
      // A break is asked again whole: a range of gigabytes would fetch them all again.
      {"FortyGigabytes", int64_t{40} << 30, 4, kLargest},
      {"OneStream", 3 * kPiece, 1, 3 * kPiece / 2},
      {"NoStreamCountsAsOne", 3 * kPiece, 0, 3 * kPiece / 2},
  };
  for (const RangeSizeCase& c : cases) {
    int64_t size = HttpRangeDownload::RangeSize(c.rest, kPiece, c.streams);
    EXPECT_EQ(size, c.range_size) << c.name;
  }
}

}  // namespace
}  // namespace storage

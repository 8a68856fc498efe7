// The kept LZ4 encoder: frames from a context that kept its unzeroed buffer across frames of
// other sizes and settings are byte for byte those of a fresh context, a frame left unended
// never taints the next one, and threads each keep their own.
#include "host/lz4_encoder.h"

#include <gtest/gtest.h>
#include <lz4frame.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/compressible_sample.h"

namespace host {
namespace lz4_encoder_test {

// The two settings the product writes: stored objects and Drive files.
LZ4F_preferences_t Settings(bool stored_object) {
  // Zero initialisation leaves each setting not assigned below at the library's default, such as
  // linked blocks and no content size in the header.
  LZ4F_preferences_t preferences{};
  preferences.frameInfo.blockSizeID = stored_object ? LZ4F_max4MB : LZ4F_max64KB;
  preferences.frameInfo.contentChecksumFlag =
      stored_object ? LZ4F_contentChecksumEnabled : LZ4F_noContentChecksum;
  return preferences;
}

// No update may pass in more than this, because OutputSize computes its bound for exactly one
// piece. At 262144 bytes a piece spans four 64 KiB blocks but only a sixteenth of a 4 MiB one.
constexpr size_t kPiece = 256 << 10;

// One frame, fed in pieces, through `context`.
std::string Frame(LZ4F_cctx* context, char* out, size_t out_size, const std::string& input,
                  const LZ4F_preferences_t& preferences) {
  std::string frame;
  size_t n = LZ4F_compressBegin(context, out, out_size, &preferences);
  EXPECT_FALSE(LZ4F_isError(n));
  frame.append(out, n);
  // An input of 300 << 10 (307200 bytes) goes in as 262144 and then 45056. An empty input skips
  // the loop, leaving a frame of just its header and ending.
  for (size_t done = 0; done < input.size(); done += kPiece) {
    n = LZ4F_compressUpdate(context, out, out_size, input.data() + done,
                            std::min(kPiece, input.size() - done), nullptr);
    EXPECT_FALSE(LZ4F_isError(n));
    // `n` may be 0 here: with 4 MiB blocks the encoder can hold a piece back until the block fills
    // or the frame ends.
    frame.append(out, n);
  }
  n = LZ4F_compressEnd(context, out, out_size, nullptr);
  EXPECT_FALSE(LZ4F_isError(n));
  frame.append(out, n);
  return frame;
}

// Each call writes from the start of the buffer and its result is copied out before the next, so
// the buffer must fit the largest single result, not the frame. The bound covers an update or the
// ending, including bytes still held back; the header maximum covers the beginning.
size_t OutputSize(const LZ4F_preferences_t& preferences) {
  return LZ4F_compressBound(kPiece, &preferences) + LZ4F_HEADER_SIZE_MAX;
}

std::string KeptFrame(const std::string& input, const LZ4F_preferences_t& preferences) {
  Lz4Encoder encoder;
  const size_t size = OutputSize(preferences);
  std::string frame = Frame(encoder.Context(), encoder.Output(size), size, input, preferences);
  // Comes only after LZ4F_compressEnd has run inside Frame. Skipping it is how the unended-frame
  // test leaves a context in mid-frame.
  encoder.FrameEnded();
  return frame;
}

// The reference for KeptFrame: the same feeding through Frame, but with a context created and
// freed here, so nothing from earlier frames can influence the bytes.
std::string FreshFrame(const std::string& input, const LZ4F_preferences_t& preferences) {
  LZ4F_cctx* context = nullptr;
  EXPECT_FALSE(LZ4F_isError(LZ4F_createCompressionContext(&context, LZ4F_VERSION)));
  std::vector<char> out(OutputSize(preferences));
  std::string frame = Frame(context, out.data(), out.size(), input, preferences);
  LZ4F_freeCompressionContext(context);
  return frame;
}

std::string Decoded(const std::string& frame) {
  LZ4F_dctx* context = nullptr;
  EXPECT_FALSE(LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION)));
  std::string plain;
  std::vector<char> out(1 << 20);
  size_t at = 0;
  // Any nonzero value will do to enter the loop; LZ4F_decompress then returns 0 once the frame is
  // complete.
  size_t hint = 1;
  while (hint != 0 && at < frame.size()) {
    size_t in_size = frame.size() - at;
    size_t out_size = out.size();
    // Both sizes work in two directions: they go in as the bytes available and the room, and come
    // back as the bytes consumed and produced. A 5 MiB content therefore takes several rounds
    // through the 1 MiB buffer, with `at` moving by what was really consumed.
    hint = LZ4F_decompress(context, out.data(), &out_size, frame.data() + at, &in_size, nullptr);
    if (LZ4F_isError(hint)) {
      ADD_FAILURE() << LZ4F_getErrorName(hint);
      break;
    }
    at += in_size;
    plain.append(out.data(), out_size);
  }
  LZ4F_freeDecompressionContext(context);
  return plain;
}

TEST(Lz4EncoderTest, KeptFramesAreThoseOfAFreshContext) {
  struct Case {
    size_t size;
    bool stored_object;
  };
  // Sizes around the pieces, the 64 KiB blocks and past one 4 MiB block, alternating settings,
  // so that each frame starts on a buffer the one before left full of other bytes.
  const Case cases[] = {{5 << 20, true},
                        {0, true},
                        {1, false},
                        {16 << 10, true},
                        {(64 << 10) + 1, false},
                        {300 << 10, true},
                        {3 << 20, false},
                        {(4 << 20) + 7, true},
                        {200, true}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const std::string input = test_samples::CompressibleSample(c.size, seed++);
    const LZ4F_preferences_t preferences = Settings(c.stored_object);
    const std::string kept = KeptFrame(input, preferences);
    EXPECT_EQ(kept, FreshFrame(input, preferences)) << c.size << (c.stored_object ? " 4M" : " 64K");
    // Equality with the fresh frame alone would miss a mistake common to both, such as wrong
    // feeding in Frame, so the content is checked as well.
    EXPECT_EQ(Decoded(kept), input) << c.size;
  }
}

TEST(Lz4EncoderTest, AnUnendedFrameLeavesTheNextOneWhole) {
  const LZ4F_preferences_t preferences = Settings(true);
  const std::string first = test_samples::CompressibleSample(1 << 20, 7);
  {
    // Goes out of scope after one piece, with neither LZ4F_compressEnd nor FrameEnded. A 256 KiB
    // piece does not fill a 4 MiB block, so input is still pending and the checksum half done when
    // the next frame begins on this thread.
    Lz4Encoder abandoned;
    const size_t size = OutputSize(preferences);
    char* out = abandoned.Output(size);
    ASSERT_FALSE(LZ4F_isError(LZ4F_compressBegin(abandoned.Context(), out, size, &preferences)));
    ASSERT_FALSE(LZ4F_isError(
        LZ4F_compressUpdate(abandoned.Context(), out, size, first.data(), kPiece, nullptr)));
  }
  // Other content and another length than `first`, so that bytes carried over from the abandoned
  // frame would show in the comparison.
  const std::string next = test_samples::CompressibleSample(600 << 10, 8);
  const std::string frame = KeptFrame(next, preferences);
  EXPECT_EQ(frame, FreshFrame(next, preferences));
  EXPECT_EQ(Decoded(frame), next);
}

TEST(Lz4EncoderTest, ThreadsKeepTheirOwnContexts) {
  constexpr int kThreads = 4;
  std::vector<std::string> inputs;
  for (int i = 0; i < kThreads; ++i)
    inputs.push_back(test_samples::CompressibleSample((1 << 20) + i * 4099, 20 + i));
  // Sized before the threads start: each one appends only to its own element and merely reads
  // `inputs`, so no lock is needed.
  std::vector<std::vector<std::string>> frames(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Thread 1 takes inputs 1, 2, 3 and 0 in turn, with the stored-object settings in even
      // rounds. The threads thus work on different data at the same time while each context
      // changes settings between frames.
      for (int round = 0; round < 4; ++round)
        frames[t].push_back(KeptFrame(inputs[(t + round) % kThreads], Settings(round % 2 == 0)));
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Reads `frames` only after the joins, and repeats the same index and settings formula, which
  // must stay in step with the one in the threads.
  for (int t = 0; t < kThreads; ++t) {
    for (int round = 0; round < 4; ++round) {
      const std::string& input = inputs[(t + round) % kThreads];
      EXPECT_EQ(frames[t][round], FreshFrame(input, Settings(round % 2 == 0)))
          << "thread " << t << " round " << round;
    }
  }
}

}  // namespace lz4_encoder_test
}  // namespace host

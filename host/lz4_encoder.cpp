/*
 * Reuses one idle LZ4 compression context per thread. The constructor moves the state out of the
 * thread's idle slot, or builds one whose allocator callbacks receive that same state; the
 * destructor puts it back only when FrameEnded was called and the slot is empty. Between frames
 * the callbacks move one large block from lent to kept and back instead of freeing it.
 */
#include "host/lz4_encoder.h"

#define LZ4F_STATIC_LINKING_ONLY
#include <lz4frame.h>

#include <cstdlib>
#include <stdexcept>

namespace host {
namespace {

// Smaller blocks are the context itself and lz4's stream state, which lz4 expects zeroed.
constexpr size_t kKeptAtLeast = 64 << 10;

}  // namespace

// The allocator's state comes first: the context frees its buffer into it when freed itself.
struct Lz4Encoder::State {
  void* kept = nullptr;  // the block buffer between frames
  size_t kept_size = 0;
  void* lent = nullptr;  // the block buffer the context holds
  size_t lent_size = 0;
  LZ4F_cctx* context = nullptr;
  std::unique_ptr<char[]> output;
  size_t output_size = 0;

  ~State() {
    LZ4F_freeCompressionContext(context);
    std::free(kept);
  }

  static void* Alloc(void* opaque, size_t size) {
    (void)opaque;
    return std::malloc(size);
  }
  static void* Calloc(void* opaque, size_t size) {
    auto* state = static_cast<State*>(opaque);
    if (size < kKeptAtLeast)
      return std::calloc(1, size);
    void* block = nullptr;
    if (state->kept != nullptr && state->kept_size >= size) {
      block = state->kept;
      // Keeps the block's real capacity: a 4 MiB block lent for a 1 MiB request must come back as
      // 4 MiB, or the next 4 MiB request would miss it.
      size = state->kept_size;
      state->kept = nullptr;
    } else {
      block = std::malloc(size);
    }
    if (block != nullptr) {
      state->lent = block;
      state->lent_size = size;
    }
    return block;
  }
  static void Free(void* opaque, void* address) {
    auto* state = static_cast<State*>(opaque);
    if (address == nullptr || address != state->lent) {
      std::free(address);
      return;
    }
    // A block too small for the last request may still be kept here; the larger one takes its
    // place.
    std::free(state->kept);
    state->kept = address;
    state->kept_size = state->lent_size;
    state->lent = nullptr;
  }
};

namespace {

thread_local std::unique_ptr<Lz4Encoder::State> idle_encoder;

}  // namespace

Lz4Encoder::Lz4Encoder() : state_(std::move(idle_encoder)) {
  if (state_)
    return;
  state_ = std::make_unique<State>();
  LZ4F_CustomMem memory{&State::Alloc, &State::Calloc, &State::Free, state_.get()};
  state_->context = LZ4F_createCompressionContext_advanced(memory, LZ4F_VERSION);
  if (state_->context == nullptr)
    throw std::runtime_error("Cannot create an LZ4 encoder.");
}

Lz4Encoder::~Lz4Encoder() {
  // With two encoders alive on one thread, the first to end fills the slot and the other is freed.
  if (ended_ && !idle_encoder)
    idle_encoder = std::move(state_);
}

LZ4F_cctx_s* Lz4Encoder::Context() const {
  return state_->context;
}

char* Lz4Encoder::Output(size_t size) {
  if (state_->output_size < size) {
    state_->output = std::make_unique_for_overwrite<char[]>(size);
    state_->output_size = size;
  }
  return state_->output.get();
}

}  // namespace host

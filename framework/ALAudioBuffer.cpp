#include "framework/ALAudioBuffer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/SLExceptions.h"

namespace {
uint8_t SilenceLevel(uint16_t bits) { return bits == 8 ? 127 : 0; }

const TWaveFormatExtensible& Checked(const TWaveFormatExtensible& f) {
  const uint16_t bits = f.Format.wBitsPerSample;
  const bool container = bits == 8 || bits == 16 || bits == 24 || bits == 32;
  if (f.Format.nChannels == 0 || !container || f.Format.nBlockAlign != f.Format.nChannels * (bits / 8))
    throw ESLException("Unsupported audio block format: " + std::to_string(f.Format.nChannels) + " channels, " +
                       std::to_string(bits) + "-bit container, block alignment " +
                       std::to_string(f.Format.nBlockAlign) + ".");
  return f;
}

const TWaveFormatExtensible& CheckedBits(uint16_t validBits, const TWaveFormatExtensible& f) {
  if (validBits == 0 || validBits > 32)
    throw ESLException("Unsupported audio block format: " + std::to_string(validBits) + " valid bits.");
  return Checked(f);
}

// Blocks whose last view let go, kept for the next blocks (a steady stream of blocks of one
// size then allocates nothing), and the memory of the views themselves. Both are bounded;
// what does not fit is freed. They live as long as the program (never destroyed, so a block
// let go during exit still finds them).
struct TFreeBlocks {
  std::mutex Lock;
  std::vector<void*> Free;  // TALAudioBuffer::TBlock*
  size_t Bytes = 0;         // capacity of the blocks in Free
};
constexpr size_t MaxKeptBlocks = 32;
constexpr size_t MaxKeptBlockBytes = 64 * 1024;  // larger blocks are not kept
constexpr size_t MaxKeptBytes = 512 * 1024;
TFreeBlocks& FreeBlocks() {
  static TFreeBlocks* pool = [] {
    auto* p = new TFreeBlocks;
    p->Free.reserve(MaxKeptBlocks);
    return p;
  }();
  return *pool;
}

// Memory of one size for the views (with their reference counts), reused as they go.
struct TFreeViews {
  std::mutex Lock;
  size_t Size = 0;
  std::vector<void*> Free;
};
constexpr size_t MaxKeptViews = 64;
TFreeViews& FreeViews() {
  static TFreeViews* pool = [] {
    auto* p = new TFreeViews;
    p->Free.reserve(MaxKeptViews);
    return p;
  }();
  return *pool;
}

template <class T>
struct TViewAllocator {
  using value_type = T;
  TViewAllocator() = default;
  template <class U>
  TViewAllocator(const TViewAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n == 1) {
      TFreeViews& pool = FreeViews();
      std::lock_guard<std::mutex> guard(pool.Lock);
      if (pool.Size == sizeof(T) && !pool.Free.empty()) {
        void* p = pool.Free.back();
        pool.Free.pop_back();
        return static_cast<T*>(p);
      }
    }
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) {
    if (n == 1) {
      TFreeViews& pool = FreeViews();
      std::lock_guard<std::mutex> guard(pool.Lock);
      if (pool.Size == 0) pool.Size = sizeof(T);
      if (pool.Size == sizeof(T) && pool.Free.size() < MaxKeptViews) {
        pool.Free.push_back(p);
        return;
      }
    }
    ::operator delete(p);
  }
  template <class U>
  bool operator==(const TViewAllocator<U>&) const {
    return true;
  }
};

template <class... A>
TALAudioBufferPtr NewView(A&&... args) {
  return std::allocate_shared<TALAudioBuffer>(TViewAllocator<TALAudioBuffer>(), std::forward<A>(args)...);
}

// Keeps a block nobody views for a later one, or frees it.
void LetGo(void* block, size_t capacity, void (*destroy)(void*)) {
  if (capacity <= MaxKeptBlockBytes) {
    TFreeBlocks& pool = FreeBlocks();
    std::lock_guard<std::mutex> guard(pool.Lock);
    if (pool.Free.size() < MaxKeptBlocks && pool.Bytes + capacity <= MaxKeptBytes) {
      pool.Free.push_back(block);
      pool.Bytes += capacity;
      return;
    }
  }
  destroy(block);
}
}  // namespace

TALAudioBuffer::TBlock* TALAudioBuffer::NewBlock(size_t size) {
  TFreeBlocks& pool = FreeBlocks();
  TBlock* block = nullptr;
  {
    std::lock_guard<std::mutex> guard(pool.Lock);
    // The most recently kept first: its memory is the likeliest still in the cache.
    for (size_t i = pool.Free.size(); i-- > 0;) {
      auto* kept = static_cast<TBlock*>(pool.Free[i]);
      const size_t capacity = kept->Bytes.capacity();
      if (capacity >= size && capacity <= 2 * size + 4096) {
        pool.Free[i] = pool.Free.back();
        pool.Free.pop_back();
        pool.Bytes -= capacity;
        block = kept;
        break;
      }
    }
  }
  if (!block) block = new TBlock;
  block->Bytes.resize(size);
  return block;
}

TALAudioBuffer::TALAudioBuffer(const TWaveFormatExtensible& format, uint32_t frames)
    : FFormat(Checked(format)), FFrames(frames) {
  Attach(NewBlock(ByteSize()));
  std::fill(FData->Bytes.begin(), FData->Bytes.end(), SilenceLevel(BitsPerSample()));
}

TALAudioBuffer::TALAudioBuffer(const TWaveFormatExtensible& format, uint32_t frames, const void* samples)
    : FFormat(Checked(format)), FFrames(frames) {
  Attach(NewBlock(ByteSize()));
  if (ByteSize()) std::memcpy(FData->Bytes.data(), samples, ByteSize());
}

TALAudioBuffer::TALAudioBuffer(uint32_t sampleRate, uint16_t validBits, uint16_t channels, uint32_t frames,
                               uint32_t channelMask)
    : TALAudioBuffer(CheckedBits(validBits, MakePcmFormat(sampleRate, validBits, channels, channelMask)), frames) {}

TALAudioBuffer::TALAudioBuffer(const TALAudioBuffer& other)
    : FFormat(other.FFormat), FFrames(other.FFrames), FTimeStamp(other.FTimeStamp) {
  Attach(other.FData);
}

TALAudioBuffer& TALAudioBuffer::operator=(const TALAudioBuffer& other) {
  if (this != &other) {
    TBlock* keep = other.FData;  // other may be a view of the same block: hold it before letting go
    if (keep) keep->Views.fetch_add(1, std::memory_order_relaxed);
    Detach();
    FFormat = other.FFormat;
    FFrames = other.FFrames;
    FTimeStamp = other.FTimeStamp;
    FData = keep;
  }
  return *this;
}

TALAudioBuffer::~TALAudioBuffer() { Detach(); }

void TALAudioBuffer::Attach(TBlock* block) {
  FData = block;
  if (FData) FData->Views.fetch_add(1, std::memory_order_relaxed);
}

void TALAudioBuffer::Detach() {
  TBlock* block = std::exchange(FData, nullptr);
  if (block && block->Views.fetch_sub(1, std::memory_order_acq_rel) == 1)
    LetGo(block, block->Bytes.capacity(), [](void* b) { delete static_cast<TBlock*>(b); });
}

TALAudioBufferPtr TALAudioBuffer::Create(const TWaveFormatExtensible& format, uint32_t frames) {
  return NewView(format, frames);
}

TALAudioBufferPtr TALAudioBuffer::Create(const TWaveFormatExtensible& format, uint32_t frames, const void* samples) {
  if (frames == 0 || !samples) return Create(format, frames);
  return NewView(format, frames, samples);
}

TALAudioBufferPtr TALAudioBuffer::Create(uint32_t sampleRate, uint16_t validBits, uint16_t channels,
                                         uint32_t frames, uint32_t channelMask) {
  return NewView(sampleRate, validBits, channels, frames, channelMask);
}

TALAudioBufferPtr TALAudioBuffer::Share() const { return NewView(*this); }

uint8_t* TALAudioBuffer::WritableData() {
  if (Shared()) {
    TBlock* copy = NewBlock(FData->Bytes.size());
    if (!copy->Bytes.empty()) std::memcpy(copy->Bytes.data(), FData->Bytes.data(), copy->Bytes.size());
    Detach();
    Attach(copy);
  }
  return FData->Bytes.data();
}

uint32_t TALAudioBuffer::CopyTo(TALAudioBuffer& dest, uint32_t destFrame, uint32_t srcFrame, uint32_t frames) const {
  if (dest.BlockAlign() != BlockAlign() || srcFrame >= FFrames || destFrame >= dest.FFrames) return 0;
  frames = std::min({frames, FFrames - srcFrame, dest.FFrames - destFrame});
  if (frames == 0) return 0;
  const size_t align = BlockAlign();
  // The destination is made writable first: when it is this very view, that may give it a
  // copy of the samples, which then serves as the source too; any other view keeps its own
  // block alive while dest lets go of a shared one.
  uint8_t* dst = dest.WritableData() + destFrame * align;
  const uint8_t* src = FData->Bytes.data() + srcFrame * align;
  std::memmove(dst, src, frames * align);
  return frames;
}

void TALAudioBuffer::Silence() {
  if (Shared()) {
    TBlock* fresh = NewBlock(ByteSize());
    Detach();
    Attach(fresh);
  }
  std::fill(FData->Bytes.begin(), FData->Bytes.end(), SilenceLevel(BitsPerSample()));
}

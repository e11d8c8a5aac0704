// The chunks behind RingAllocator, one set per engine.
#include "engine/RingMemory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace veltrane {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

constexpr size_t kChunkBytes = size_t{2} << 20;  // the usual huge page
constexpr size_t kSmallBytes = size_t{64} << 10;  // below this a ring stays on the ordinary heap
constexpr size_t kAlignment = 64;

std::atomic<size_t> chunksInUse{0};

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

bool fromArena(size_t bytes, const RingArena* arena) { return kPooled && arena != nullptr && bytes >= kSmallBytes; }

}  // namespace

RingArena::~RingArena() { releaseAll(); }

void* RingArena::take(size_t bytes) {
    const size_t need = roundUp(bytes, kAlignment);
    if (chunks_.empty() || chunks_.back().size - chunks_.back().used < need) {
        const size_t size = roundUp(need, kChunkBytes);
        chunks_.reserve(chunks_.size() + 1);  // before the chunk, so that nothing can leak it
        void* base = std::aligned_alloc(kChunkBytes, size);
        if (base == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(base, size, MADV_HUGEPAGE);  // a hint: without huge pages the chunk works as it is
#endif
        chunks_.push_back(Chunk{static_cast<char*>(base), size, 0});
        chunksInUse.fetch_add(1, std::memory_order_relaxed);
    }
    Chunk& c = chunks_.back();
    char* ring = c.base + c.used;
    c.used += need;
    return ring;
}

void RingArena::releaseAll() noexcept {
    for (const Chunk& c : chunks_) std::free(c.base);
    chunksInUse.fetch_sub(chunks_.size(), std::memory_order_relaxed);
    chunks_.clear();
}

void* allocateRingBytes(size_t bytes, RingArena* arena) {
    if (fromArena(bytes, arena)) return arena->take(bytes);
    return ::operator new(bytes, std::align_val_t(kAlignment));
}

void releaseRingBytes(void* ring, size_t bytes, RingArena* arena) noexcept {
    if (ring == nullptr || fromArena(bytes, arena)) return;
    ::operator delete(ring, std::align_val_t(kAlignment));
}

bool ringMemoryIsPooled() { return kPooled; }

size_t ringChunksInUse() { return chunksInUse.load(std::memory_order_relaxed); }

}  // namespace veltrane

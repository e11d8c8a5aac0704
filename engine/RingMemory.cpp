// The chunk pool behind RingAllocator: rings are cut one after another from the newest chunk; a new
// chunk is opened when a ring does not fit, and a chunk is returned when its last ring is released.
#include "engine/RingMemory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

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

struct Chunk {
    char* base;
    size_t size;
    size_t used;
    size_t live;
};

struct Pool {
    std::mutex mutex;
    std::vector<Chunk> chunks;  // the newest last
};

Pool& pool() {
    static Pool* p = new Pool;  // never destroyed: rings of static engines may outlive the pool otherwise
    return *p;
}

size_t roundUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

void* heapBytes(size_t bytes) { return ::operator new(bytes, std::align_val_t(kAlignment)); }

}  // namespace

void* allocateRingBytes(size_t bytes) {
    if (!kPooled || bytes < kSmallBytes) return heapBytes(bytes);
    const size_t need = roundUp(bytes, kAlignment);
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    if (p.chunks.empty() || p.chunks.back().size - p.chunks.back().used < need) {
        const size_t size = roundUp(need, kChunkBytes);
        p.chunks.reserve(p.chunks.size() + 1);
        void* base = std::aligned_alloc(kChunkBytes, size);
        if (base == nullptr) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
        madvise(base, size, MADV_HUGEPAGE);  // a hint: without huge pages the chunk works as it is
#endif
        p.chunks.push_back(Chunk{static_cast<char*>(base), size, 0, 0});
    }
    Chunk& c = p.chunks.back();
    char* ring = c.base + c.used;
    c.used += need;
    c.live += 1;
    return ring;
}

void releaseRingBytes(void* ring, size_t bytes) noexcept {
    if (ring == nullptr) return;
    if (!kPooled || bytes < kSmallBytes) {
        ::operator delete(ring, std::align_val_t(kAlignment));
        return;
    }
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    const char* at = static_cast<const char*>(ring);
    for (size_t i = 0; i < p.chunks.size(); ++i) {
        Chunk& c = p.chunks[i];
        if (at < c.base || at >= c.base + c.size) continue;
        if (--c.live == 0) {
            std::free(c.base);
            p.chunks.erase(p.chunks.begin() + static_cast<std::ptrdiff_t>(i));
        }
        return;
    }
}

bool ringMemoryIsPooled() { return kPooled; }

size_t ringChunksInUse() {
    Pool& p = pool();
    std::lock_guard<std::mutex> lock(p.mutex);
    return p.chunks.size();
}

}  // namespace veltrane

// Memory for the delay rings. A block touches every ring of an engine at dozens of scattered places;
// with 4 KiB pages nearly each of those places costs a TLB miss, which made up a good part of the
// kernel's time. An engine's rings are therefore cut from 2 MiB chunks that the kernel is asked to
// back with huge pages (transparent huge pages, in the usual "madvise" mode): an engine at 48 kHz fits
// in one. Where the system has no huge pages the chunks are ordinary memory. Small requests, rings of
// no arena, and every request under AddressSanitizer (so that it sees each ring's bounds), come from
// the ordinary heap.
//
// Each engine owns its chunks (a RingArena), so that nothing is shared between instances and no lock
// is taken: an engine prepared on demand on the audio thread takes none.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace veltrane {

// How many chunks the arenas of the whole process hold, and whether rings are cut from chunks at all
// (not under AddressSanitizer). [any thread, lock-free]
size_t ringChunksInUse();
bool ringMemoryIsPooled();

// The chunks of one engine. Rings are cut one after another from the newest chunk; a new chunk is
// opened when a ring does not fit. Chunks go back to the system all at once, when the engine is
// prepared again or destroyed. Not copyable: it owns the memory its rings point into.
class RingArena {
public:
    RingArena() = default;
    ~RingArena();
    RingArena(const RingArena&) = delete;
    RingArena& operator=(const RingArena&) = delete;

    // [preparation] At least `bytes` bytes aligned to 64 bytes, contents undefined; throws std::bad_alloc.
    void* take(size_t bytes);
    // [preparation] Gives every chunk back; no ring cut from this arena may be in use any more.
    void releaseAll() noexcept;
    size_t chunkCount() const { return chunks_.size(); }

private:
    struct Chunk {
        char* base;
        size_t size;
        size_t used;
    };
    std::vector<Chunk> chunks_;  // the newest last
};

// Storage of a ring: from the arena when one is given and the ring is large, else from the heap.
// [preparation] allocateRingBytes throws std::bad_alloc; releaseRingBytes takes the same byte count
// and arena. A ring cut from an arena is given back with the arena's chunks, not on its own.
void* allocateRingBytes(size_t bytes, RingArena* arena);
void releaseRingBytes(void* p, size_t bytes, RingArena* arena) noexcept;

template <typename T>
struct RingAllocator {
    using value_type = T;
    // A ring moved into another keeps the arena its memory came from.
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    RingArena* arena = nullptr;

    RingAllocator() = default;
    explicit RingAllocator(RingArena* from) noexcept : arena(from) {}
    template <typename U>
    RingAllocator(const RingAllocator<U>& other) noexcept : arena(other.arena) {}

    T* allocate(size_t n) { return static_cast<T*>(allocateRingBytes(n * sizeof(T), arena)); }
    void deallocate(T* p, size_t n) noexcept { releaseRingBytes(p, n * sizeof(T), arena); }

    template <typename U>
    bool operator==(const RingAllocator<U>& other) const noexcept {
        return arena == other.arena;
    }
    template <typename U>
    bool operator!=(const RingAllocator<U>& other) const noexcept {
        return arena != other.arena;
    }
};

}  // namespace veltrane

// Memory for the delay rings. A block touches every ring of an engine at dozens of scattered places;
// with 4 KiB pages nearly each of those places costs a TLB miss, which made up a good part of the
// kernel's time. Rings are therefore cut from 2 MiB chunks that the kernel is asked to back with huge
// pages (transparent huge pages, in the usual "madvise" mode): an engine at 48 kHz fits in one. Where
// the system has no huge pages the chunks are ordinary memory. Small requests, and every request
// under AddressSanitizer (so that it sees each ring's bounds), come from the ordinary heap.
// [host thread] only: rings are allocated while preparing and released when an engine is rebuilt or
// destroyed, never on the audio thread.
#pragma once

#include <cstddef>

namespace veltrane {

// Storage of at least `bytes` bytes, aligned to 64 bytes, its contents undefined; throws std::bad_alloc.
void* allocateRingBytes(size_t bytes);
// Returns storage from allocateRingBytes with the same byte count. A chunk is given back to the
// system when its last ring is released.
void releaseRingBytes(void* p, size_t bytes) noexcept;
// How many chunks are in use, and whether rings are cut from chunks at all (not under AddressSanitizer).
size_t ringChunksInUse();
bool ringMemoryIsPooled();

template <typename T>
struct RingAllocator {
    using value_type = T;

    RingAllocator() = default;
    template <typename U>
    RingAllocator(const RingAllocator<U>&) noexcept {}

    T* allocate(size_t n) { return static_cast<T*>(allocateRingBytes(n * sizeof(T))); }
    void deallocate(T* p, size_t n) noexcept { releaseRingBytes(p, n * sizeof(T)); }

    template <typename U>
    bool operator==(const RingAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const RingAllocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace veltrane

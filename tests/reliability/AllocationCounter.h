// Counts heap allocations, and the bytes they ask for, made by the calling thread while a scope is
// open. The test binary replaces the global operator new, and (outside sanitizer builds, whose runtime owns malloc) malloc, calloc and
// realloc and the aligned forms too, so allocations anywhere in the process are seen, the plug-in's
// included. Outside sanitizer builds it also counts the mutexes the thread takes. The same hooks can
// refuse allocations on demand.
#pragma once

#include <cstdint>

namespace reliability {

// True when malloc and mutexes are watched, not only operator new.
bool watchesMalloc();

class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
    // Allocations by this thread since the scope opened.
    uint64_t count() const;
    // Bytes those allocations asked for.
    uint64_t bytes() const;
    // Mutex lock calls by this thread since the scope opened.
    uint64_t lockCount() const;

private:
    uint64_t start_;
    uint64_t startBytes_;
    uint64_t startLocks_;
    bool outer_;
};

// While open, the calling thread's allocations fail from the `first`-th one on (0 is the next one):
// malloc and its kin return null, operator new throws std::bad_alloc. As a system out of memory does.
class FailAllocations {
public:
    explicit FailAllocations(uint64_t first);
    ~FailAllocations();
    FailAllocations(const FailAllocations&) = delete;
    FailAllocations& operator=(const FailAllocations&) = delete;
    // Allocations refused since the scope opened.
    uint64_t refused() const;
};

}  // namespace reliability

// Counts heap allocations made by the calling thread while a scope is open. The test binary replaces
// the global operator new, and (outside sanitizer builds, whose runtime owns malloc) malloc, calloc and
// realloc too, so allocations anywhere in the process are seen, the plug-in's included. Outside
// sanitizer builds it also counts the mutexes the thread takes.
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
    // Mutex lock calls by this thread since the scope opened.
    uint64_t lockCount() const;

private:
    uint64_t start_;
    uint64_t startLocks_;
    bool outer_;
};

}  // namespace reliability

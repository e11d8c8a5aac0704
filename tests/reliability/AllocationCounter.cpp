/*
 * Replaces the process's allocation entry points with versions that first record the request, then
 * decide whether to refuse it, and only then forward it to the real allocator. The scope objects
 * talk to these hooks through thread-local state alone, so a scope affects just the thread that
 * opened it and must be closed on that same thread. With glibc and no sanitizer the C functions
 * are replaced and mutex calls are counted too; otherwise the global operators new and delete take
 * over and the lock tally stays at zero.
 */
#include "AllocationCounter.h"

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RELIABILITY_SANITIZED 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RELIABILITY_SANITIZED 1
#endif
#endif

namespace {

// Plain thread-locals of trivial type: no allocation of their own on first use.
thread_local bool watching = false;
thread_local uint64_t allocations = 0;
thread_local uint64_t allocatedBytes = 0;
thread_local uint64_t locks = 0;
thread_local bool failing = false;
thread_local uint64_t untilFailure = 0;
thread_local uint64_t refusals = 0;

// The totals only grow and are not reset by a scope; each scope subtracts the values it saw on
// opening.
inline void note(size_t size) {
    if (!watching) return;
    ++allocations;
    allocatedBytes += size;
}

// True when this allocation is to fail.
inline bool refuse() {
    if (!failing) return false;
    // With a start value of 2, two requests pass and bring this to 0; the third and all later ones
    // are refused until the scope closes.
    if (untilFailure > 0) {
        --untilFailure;
        return false;
    }
    ++refusals;
    return true;
}

}  // namespace

#if !defined(RELIABILITY_SANITIZED) && defined(__GLIBC__)
extern "C" {
// glibc's own entry points bypass the replacements below, so forwarding cannot recurse, and their
// blocks can go to the ordinary free. A dlsym lookup could itself allocate and re-enter the hook.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

// libstdc++'s operator new and every C allocation come through here.
void* malloc(size_t size) {
    // Recorded before the refusal, so a refused request still counts.
    note(size);
    return refuse() ? nullptr : __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    note(count * size);
    return refuse() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    // Adds the whole new size, not the growth: going from 100 to 150 bytes adds 150.
    note(size);
    // A refusal leaves the old block untouched and still owned by the caller.
    return refuse() ? nullptr : __libc_realloc(p, size);
}
// The aligned operator new and the ring chunks come through these.
void* aligned_alloc(size_t align, size_t size) {
    note(size);
    return refuse() ? nullptr : __libc_memalign(align, size);
}
void* memalign(size_t align, size_t size) {
    note(size);
    return refuse() ? nullptr : __libc_memalign(align, size);
}
int posix_memalign(void** out, size_t align, size_t size) {
    note(size);
    // The error comes back as the result, and *out keeps its old value on failure.
    if (refuse()) return ENOMEM;
    void* p = __libc_memalign(align, size);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
#define RELIABILITY_MALLOC_WATCHED 1

// Mutexes taken by the watched thread. The real function is looked up on first use; the loader's own
// locking does not come back through this symbol.
using MutexCall = int (*)(pthread_mutex_t*);
int pthread_mutex_lock(pthread_mutex_t* m) {
    static MutexCall real = reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    if (watching) ++locks;
    return real(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    static MutexCall real = reinterpret_cast<MutexCall>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    // Counts the attempt, even when the mutex turns out to be busy.
    if (watching) ++locks;
    return real(m);
}
}
#endif

#if !defined(RELIABILITY_MALLOC_WATCHED)
// Without malloc interposition the global operator new is the counting point.
namespace {
void* allocate(size_t size) {
    note(size);
    if (refuse()) throw std::bad_alloc();
    // malloc(0) may return null, which would be mistaken for exhaustion here, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* allocateAligned(size_t size, std::align_val_t align) {
    note(size);
    if (refuse()) throw std::bad_alloc();
    const size_t a = static_cast<size_t>(align);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc expects: 100 bytes at
    // alignment 64 become 128.
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t size) { return allocate(size); }
void* operator new[](size_t size) { return allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return refuse() ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return refuse() ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t align) { return allocateAligned(size, align); }
void* operator new[](size_t size, std::align_val_t align) { return allocateAligned(size, align); }
// Every form of delete can end in free, because both plain and aligned blocks come from the C
// allocator.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { std::free(p); }
#endif

namespace reliability {

bool watchesMalloc() {
#if defined(RELIABILITY_MALLOC_WATCHED)
    return true;
#else
    return false;
#endif
}

// Only the scope that finds watching off becomes the outer one, so closing a nested scope leaves
// the enclosing one counting.
CountAllocations::CountAllocations()
    : start_(allocations), startBytes_(allocatedBytes), startLocks_(locks), outer_(!watching) {
    watching = true;
}

CountAllocations::~CountAllocations() {
    if (outer_) watching = false;
}

uint64_t CountAllocations::count() const { return allocations - start_; }

uint64_t CountAllocations::bytes() const { return allocatedBytes - startBytes_; }

uint64_t CountAllocations::lockCount() const { return locks - startLocks_; }

FailAllocations::FailAllocations(uint64_t first) {
    // Failure state is one set per thread, not per object: a second scope would restart the
    // countdown, and closing either ends the refusals.
    untilFailure = first;
    refusals = 0;
    failing = true;
}

FailAllocations::~FailAllocations() { failing = false; }

uint64_t FailAllocations::refused() const { return refusals; }

}  // namespace reliability

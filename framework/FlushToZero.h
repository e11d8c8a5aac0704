// Scope guard that runs a stretch of code with denormal numbers flushed to zero and restores the
// previous floating-point mode afterwards. On x86 both results (FTZ) and inputs (DAZ) are flushed, which
// is what the flush-to-zero bit does on ARM, so all targets compute the same samples.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace zyk {

class FlushToZero {
public:
    FlushToZero() {
#if defined(__x86_64__) || defined(__i386__)
        saved = _mm_getcsr();
        _mm_setcsr(saved | kFtz | kDaz);
#elif defined(__aarch64__)
        uint64_t fpcr;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
        saved = fpcr;
        fpcr |= kFz;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#elif defined(__arm__)
        uint32_t fpscr;
        __asm__ __volatile__("vmrs %0, fpscr" : "=r"(fpscr));
        saved = fpscr;
        fpscr |= kFz;
        __asm__ __volatile__("vmsr fpscr, %0" : : "r"(fpscr));
#else
#error "no flush-to-zero control for this processor"
#endif
    }

    ~FlushToZero() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(saved);
#elif defined(__aarch64__)
        const uint64_t fpcr = saved;
        __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#elif defined(__arm__)
        const uint32_t fpscr = saved;
        __asm__ __volatile__("vmsr fpscr, %0" : : "r"(fpscr));
#endif
    }

    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;

private:
#if defined(__x86_64__) || defined(__i386__)
    static constexpr unsigned kFtz = 0x8000;  // MXCSR: flush denormal results to zero
    static constexpr unsigned kDaz = 0x0040;  // MXCSR: treat denormal inputs as zero
    unsigned saved;
#elif defined(__aarch64__)
    static constexpr uint64_t kFz = uint64_t{1} << 24;  // FPCR.FZ
    uint64_t saved;
#else
    static constexpr uint32_t kFz = uint32_t{1} << 24;  // FPSCR.FZ
    uint32_t saved;
#endif
};

}  // namespace zyk

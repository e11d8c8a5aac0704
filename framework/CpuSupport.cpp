// Compiled without AVX, AVX2 and FMA (see CMakeLists.txt): it must run on any x86_64 processor.
#include "framework/CpuSupport.h"

#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace zyk {

bool processorRunsThisBuild() {
#if defined(__x86_64__)
    // The compiler's own processor detection also asks the operating system whether it saves the AVX
    // registers, without which AVX instructions fault as well.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#elif defined(__arm__)
    // ARMv7-A boards differ: the armhf build needs NEON and VFPv4 (fused multiply-add), which the
    // kernel reports.
    const unsigned long caps = getauxval(AT_HWCAP);
    return (caps & HWCAP_ARM_NEON) != 0 && (caps & HWCAP_ARM_VFPv4) != 0;
#else
    // ARMv8-A guarantees everything the aarch64 build uses.
    return true;
#endif
}

}  // namespace zyk

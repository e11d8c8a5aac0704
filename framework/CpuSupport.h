// Whether the processor runs the instructions this build was compiled for. The x86_64 build uses AVX2
// and FMA throughout; on a processor without them the library must refuse to load instead of crashing
// the host, so the check and the exported entry points that call it are compiled for the baseline
// instruction set.
#pragma once

namespace zyk {

// [any thread] True where every instruction of this build can run.
bool processorRunsThisBuild();

}  // namespace zyk

# Compiler flags of every build of the plug-in's sources (the main build and the build machine's LV2
# description generator).

# Floating point is part of the contract: no contraction of a*b+c into one rounding unless the code
# asks for it with std::fma, and no fast-math reordering.
add_compile_options(-Wall -Wextra -ffp-contract=off -fno-fast-math -fno-math-errno)

# Target flags: fused multiply-adds must be hardware instructions on every target.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_compile_options(-mavx2 -mfma)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  add_compile_options(-march=armv7-a -mfpu=neon-vfpv4 -mfloat-abi=hard)
  # GCC notes an ABI change of 2017 for some standard-library calls; it concerns code built before it.
  add_compile_options(-Wno-psabi)
endif()

# What the LV2 description generator adds to the plug-in's own sources (shared by the native build and
# the build machine's project in lv2/generator).
set(VELTRANE_LV2_GENERATOR_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/GenerateBundle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VeltraneLv2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../framework/lv2/Lv2Description.cpp)

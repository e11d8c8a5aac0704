# The project's one version number, from the file VERSION at the top of the tree: the plug-in reports
# it to hosts (VST vendor version major * 1000 + minor * 100 + patch, LV2 minor and micro version), and
# the packages and the docs carry it.
get_filename_component(version_root ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
file(STRINGS ${version_root}/VERSION VELTRANE_VERSION LIMIT_COUNT 1)
if(NOT VELTRANE_VERSION MATCHES "^([0-9]+)\\.([0-9])\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION must read MAJOR.MINOR.PATCH with a one-digit minor, not '${VELTRANE_VERSION}'")
endif()
math(EXPR VELTRANE_VENDOR_VERSION "${CMAKE_MATCH_1} * 1000 + ${CMAKE_MATCH_2} * 100 + ${CMAKE_MATCH_3}")
add_compile_definitions(VELTRANE_VENDOR_VERSION=${VELTRANE_VENDOR_VERSION} VELTRANE_VERSION_TEXT="${VELTRANE_VERSION}")

# Installation and packages. `cmake --install` puts the VST library in <prefix>/lib/lxvst and the LV2
# bundle in <prefix>/lib/lv2, the folders hosts search. `cpack` builds, for the target's architecture,
# a Debian package installing into /usr and a .tar.gz with the same files and an install note.

if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  set(VELTRANE_DEB_ARCH amd64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "aarch64|arm64")
  set(VELTRANE_DEB_ARCH arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(VELTRANE_DEB_ARCH armhf)
else()
  set(VELTRANE_DEB_ARCH ${CMAKE_SYSTEM_PROCESSOR})
endif()
set(VELTRANE_VERSION ${PROJECT_VERSION})

install(TARGETS veltrane LIBRARY DESTINATION lib/lxvst)
if(TARGET veltrane_lv2)
  install(DIRECTORY ${VELTRANE_LV2_BUNDLE} DESTINATION lib/lv2)
endif()
configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL.txt ${PROJECT_BINARY_DIR}/INSTALL.txt @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/INSTALL.txt ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md
        DESTINATION share/doc/veltrane)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION share/doc/veltrane RENAME copyright)

set(CPACK_PACKAGE_NAME veltrane)
set(CPACK_PACKAGE_VENDOR Quillmark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "stereo algorithmic reverb plug-in (VST 2.4 and LV2)")
set(CPACK_PACKAGE_DESCRIPTION "Veltrane is a stereo algorithmic reverb with five algorithms (Concert Hall, \
Scoring Stage, Vocal Chamber, Studio Room, Studio Plate) in two qualities, 29 automatable parameters and \
eight factory programs. This package installs the VST 2.4 plug-in into /usr/lib/lxvst and the LV2 bundle \
into /usr/lib/lv2, where audio hosts find them.")
set(CPACK_PACKAGE_FILE_NAME veltrane-${PROJECT_VERSION}-${VELTRANE_DEB_ARCH})
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CHECKSUM SHA256)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/PackagePrefix.cmake)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${VELTRANE_DEB_ARCH})
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.29), libstdc++6 (>= 11), libgcc-s1")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillmark")
set(CPACK_DEBIAN_PACKAGE_ENHANCES "ardour")
set(CPACK_DEBIAN_FILE_NAME ${CPACK_PACKAGE_FILE_NAME}.deb)
include(CPack)

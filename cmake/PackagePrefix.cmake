# Read by cpack for each generator: the Debian package installs into /usr, the archive holds the files
# relative to its own top folder (lib/lxvst, lib/lv2, share/doc/veltrane).
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
else()
  set(CPACK_PACKAGING_INSTALL_PREFIX "")
endif()

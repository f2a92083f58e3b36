# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE): the list of
# conffiles is known only once the build is generated, and dpkg wants none when it is empty.
if(CPACK_GENERATOR STREQUAL "DEB")
  file(READ "${CPACK_KIT_CONFFILES}" kit_conffiles)
  if(kit_conffiles MATCHES "[^\n]")
    list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${CPACK_KIT_CONFFILES}")
  endif()
endif()

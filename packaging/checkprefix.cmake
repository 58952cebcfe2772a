# Run by cpack before it builds the package: the programs and manual pages
# carry the paths of the prefix that the build was configured for, so that
# prefix must be the package's.
if(NOT CPACK_PICWREN_CONFIGURED_PREFIX STREQUAL CPACK_PACKAGING_INSTALL_PREFIX)
  message(FATAL_ERROR "the build is configured for ${CPACK_PICWREN_CONFIGURED_PREFIX}, the package "
    "installs into ${CPACK_PACKAGING_INSTALL_PREFIX}: configure with "
    "-DCMAKE_INSTALL_PREFIX=${CPACK_PACKAGING_INSTALL_PREFIX} (scripts/package.sh does)")
endif()

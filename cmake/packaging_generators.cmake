# Read by cpack once per generator (CPACK_PROJECT_CONFIG_FILE): where each
# package puts the install components.
if(CPACK_GENERATOR STREQUAL "TGZ")
  # The folder `orvo/` at the top of the archive, as users unpack it.
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_ORVO_BUILD_DIR};orvo;bundle;/")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_ORVO_ARCHIVE_NAME}")
elseif(CPACK_GENERATOR STREQUAL "DEB")
  # /opt/orvo for the folder, /usr/share for what desktops look up.
  set(CPACK_PACKAGING_INSTALL_PREFIX "/")
  set(CPACK_INSTALL_CMAKE_PROJECTS
      "${CPACK_ORVO_BUILD_DIR};orvo;bundle;/opt"
      "${CPACK_ORVO_BUILD_DIR};orvo;desktop;/usr")
endif()

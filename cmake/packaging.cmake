# The installable bundle and its two packages.
#
# The bundle is one self-contained folder `orvo/`: the executable, the
# `resources/` folder it serves the application from (it looks beside
# itself), the icons, a desktop entry and a VERSION file. Two install
# components describe it:
#   bundle   the folder `orvo/` itself;
#   desktop  the desktop entry and icons where desktops look for them
#            (`share/applications`, `share/icons/hicolor`).
# CPack turns them into
#   orvo-<version>-linux-<arch>.tar.gz  the folder alone: the per-user install
#                                       and the self-update package;
#   orvo_<version>_<debarch>.deb        the folder under /opt, the desktop
#                                       entry and icons under /usr/share.
# `cpack` in the build folder makes both; `cpack -G TGZ` or `-G DEB` one.
if(NOT TARGET orvo)
  return()
endif()

# The executable reports the version compiled into it; the bundle's VERSION
# file must say the same, or an update would install a tree whose files and
# binary disagree.
file(STRINGS ${PROJECT_SOURCE_DIR}/config/context.hpp version_line REGEX "kVersion = \"")
string(REGEX REPLACE ".*kVersion = \"([^\"]*)\".*" "\\1" compiled_version "${version_line}")
if(NOT compiled_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "config/context.hpp says version ${compiled_version}, "
                      "CMakeLists.txt says ${PROJECT_VERSION}: make them equal")
endif()

set(ORVO_PACKAGE_TARGET "linux-${CMAKE_SYSTEM_PROCESSOR}")
set(bundle_version_file ${PROJECT_BINARY_DIR}/packaging/VERSION)
file(WRITE ${bundle_version_file} "${PROJECT_VERSION}\n")

install(TARGETS orvo RUNTIME DESTINATION orvo COMPONENT bundle)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION orvo/resources COMPONENT bundle)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvo.desktop ${bundle_version_file}
        DESTINATION orvo COMPONENT bundle)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/orvo.desktop DESTINATION share/applications
        COMPONENT desktop)
foreach(icon IN ITEMS "32x32.png:32x32" "128x128.png:128x128" "128x128@2x.png:256x256")
  string(REPLACE ":" ";" icon "${icon}")
  list(GET icon 0 file)
  list(GET icon 1 size)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/${file}
          DESTINATION share/icons/hicolor/${size}/apps RENAME orvo.png COMPONENT desktop)
endforeach()

set(CPACK_PACKAGE_NAME orvo)
set(CPACK_PACKAGE_VENDOR "orvo developers")
set(CPACK_PACKAGE_CONTACT "orvo developers <orvo@orvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop shell for orvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL OFF)

# The archive holds the folder `orvo/` and nothing around it.
set(CPACK_ORVO_ARCHIVE_NAME "orvo-${PROJECT_VERSION}-${ORVO_PACKAGE_TARGET}")
set(CPACK_ORVO_BUILD_DIR ${PROJECT_BINARY_DIR})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from what the executable links (dpkg-shlibdeps); the
# server runtime is a program, so it is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "nodejs")

# Each generator installs its own selection of components at its own place;
# see packaging_generators.cmake.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/packaging_generators.cmake)
include(CPack)

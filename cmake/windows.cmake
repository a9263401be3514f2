# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake)
# and tested under Wine (scripts/test-windows.sh). It holds the parts of the
# core that stand on no OS layer: the Windows rules of src/platform/os/windows
# and the first of the Windows OS layer beside them (error texts, system
# calls), the JSON, text and result helpers, start at sign-in (the Run key), the URL parser and its patterns (IDNA
# through the system's IDN conversion), the permission check and its resolver,
# and their unit tests.
#
# Left out, and why:
# - the OS layer's processes, files, sockets and errors, and what stands on
#   them (threads, panics, the project's permission table, the shell core,
#   the server supervisor, the headless backend): their Windows
#   implementation comes with the OS interface that names no POSIX;
# - the GTK backend: no Windows webview can be had on these machines;
# - ICU, libpng, libcurl, libsodium, libarchive: Debian builds none of them for
#   mingw-w64. IDNA uses the system's IdnToAscii instead of ICU; images,
#   downloads and the self-update (an installer package on Windows, a design
#   of its own) are not built.

add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)

# nlohmann/json is header-only, but Debian installs it for the host: give the
# cross compiler that one folder, never the host's whole /usr/include.
find_path(ORVO_HOST_NLOHMANN_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)
set(orvo_host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${orvo_host_headers})
file(CREATE_LINK ${ORVO_HOST_NLOHMANN_DIR}/nlohmann ${orvo_host_headers}/nlohmann SYMBOLIC)
add_library(orvo_nlohmann_json INTERFACE)
target_include_directories(orvo_nlohmann_json SYSTEM INTERFACE ${orvo_host_headers})

set(src ${PROJECT_SOURCE_DIR}/src/platform)

# The pure Windows rules (command lines, environment blocks, exit codes, PATH
# lists, verbatim paths) and the first of the Windows OS layer: error texts,
# UTF-16 conversion and the neutral part of system.hpp.
orvo_library(orvo_os DIRS ${src}/os/windows LINK bcrypt ntdll shell32)

# The URL parser with the Windows form of the UTS #46 step.
orvo_glob_sources(orvo_url_sources ${src}/url ${src}/url/windows)
list(FILTER orvo_url_sources EXCLUDE REGEX "_icu\\.cpp$")
add_library(orvo_url STATIC ${orvo_url_sources})
target_include_directories(orvo_url PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_link_libraries(orvo_url PUBLIC normaliz)

# The helpers, and the permission check with its resolver (the project's own
# table waits for the panic routine, which needs the OS layer).
# Start at sign-in through the per-user Run key (components/plugins/windows).
add_library(orvo_platform STATIC ${src}/json.cpp ${src}/text.cpp ${src}/acl/acl.cpp
                                 ${src}/acl/label_glob.cpp
                                 ${src}/components/plugins/windows/autostart.cpp)
target_include_directories(orvo_platform PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_link_libraries(orvo_platform PUBLIC orvo_url orvo_os orvo_nlohmann_json advapi32)

# Sockets (os/windows/socket.cpp) stand on Winsock 2, and read the system's
# TCP table through the IP helper.
target_link_libraries(orvo_os PUBLIC ws2_32 iphlpapi)

# PNG through the system's imaging component (WIC), as Debian builds no libpng
# for mingw-w64; the budget and the chunk checks are the Linux build's own.
target_sources(orvo_platform PRIVATE ${src}/image.cpp ${src}/windows/image_wic.cpp)
target_link_libraries(orvo_platform PUBLIC windowscodecs ole32 uuid)

# Single instance: the hand-over message every platform shares, and the
# Windows form (a named mutex and a named pipe).
target_sources(orvo_platform PRIVATE ${src}/components/single_instance/hand_over.cpp
                                     ${src}/components/single_instance/windows/single_instance.cpp)

# GoogleTest from Debian's sources, built for Windows with its own warnings.
find_path(ORVO_GOOGLETEST_SOURCE_DIR CMakeLists.txt PATHS /usr/src/googletest
          NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT ORVO_GOOGLETEST_SOURCE_DIR)
  message(STATUS "GoogleTest sources (/usr/src/googletest) not found: no Windows tests")
  return()
endif()
get_directory_property(orvo_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${ORVO_GOOGLETEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${orvo_options}")

enable_testing()
include(GoogleTest)

# Where a test finds the source tree as the Windows program sees it: Wine
# shows the Linux root as drive Z:.
set(ORVO_WINDOWS_SOURCE_DIR "Z:${PROJECT_SOURCE_DIR}" CACHE STRING
    "The source folder as the Windows tests see it")
# The Windows build of Node.js that the tests start (scripts/test-windows.sh
# fetches it), as the Windows tests see it; empty: tests that need it skip.
set(ORVO_WINDOWS_NODE "" CACHE STRING "node.exe for the Windows tests, as they see it")

# orvo_windows_test(<area> <source>...): one test executable, unit_<area>,
# each case its own CTest test under unit/<area>/ as in the Linux build. The
# cases are listed when CTest runs, so building needs no Wine.
function(orvo_windows_test area)
  set(target unit_${area})
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE "$<LINK_GROUP:RESCAN,orvo_platform,orvo_os>" gtest gtest_main
                        gmock)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE ORVO_SOURCE_DIR="${ORVO_WINDOWS_SOURCE_DIR}"
                             ORVO_WINDOWS_NODE="${ORVO_WINDOWS_NODE}")
  gtest_discover_tests(${target} TEST_PREFIX "unit/${area}/" DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60 LABELS unit)
endfunction()

set(tests ${PROJECT_SOURCE_DIR}/tests/unit)
file(GLOB orvo_url_tests CONFIGURE_DEPENDS ${tests}/url/*.cpp)
orvo_windows_test(url ${orvo_url_tests})
# The conformance cases whose answer differs here, listed with this build's
# answer so that the list stays exact (tests/data/url/README.md).
target_compile_definitions(unit_url PRIVATE ORVO_URL_DIFFERENCES="windows-differences.json")
orvo_windows_test(platform ${tests}/platform/json_test.cpp ${tests}/platform/guarded_test.cpp)
orvo_windows_test(windows_rules ${tests}/server/windows_rules_test.cpp)
orvo_windows_test(acl ${tests}/acl/resolve_test.cpp ${tests}/acl/label_glob_test.cpp)
# Tests that observe Windows itself, as some of tests/unit observe POSIX.
file(GLOB orvo_windows_os_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/windows/os/*.cpp)
orvo_windows_test(windows_os ${orvo_windows_os_tests})
file(GLOB orvo_windows_component_tests CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/tests/windows/components/*.cpp)
orvo_windows_test(windows_components ${orvo_windows_component_tests})

# Processes: the process tests and the small program they start, built beside
# them (tests/windows/tools/child.cpp says what it does).
add_executable(orvo_test_child ${PROJECT_SOURCE_DIR}/tests/windows/tools/child.cpp)
target_link_libraries(orvo_test_child PRIVATE "$<LINK_GROUP:RESCAN,orvo_platform,orvo_os>")
file(GLOB orvo_windows_process_tests CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/tests/windows/process/*.cpp)
orvo_windows_test(windows_process ${orvo_windows_process_tests})
add_dependencies(unit_windows_process orvo_test_child)
# The image budget, the PNG checks and the WIC decoder against the icons.
orvo_windows_test(image ${tests}/platform/image_test.cpp)
# The hand-over message's rules.
orvo_windows_test(hand_over ${tests}/components/hand_over_test.cpp)
# The OS layer's files, threads, crash handler and known folders: symbol
# names through dbghelp, known folders through the shell (ole32 frees their
# paths, uuid holds their ids).
target_link_libraries(orvo_os PUBLIC dbghelp ole32 uuid)

# Links made on the host around the Windows program, which Wine shows in a way
# of its own (tests/windows/os/host_links.sh makes them and runs that case).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME unit/windows_os/HostLinksWindows.FromTheHost
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/os/host_links.sh
                   ${CMAKE_CROSSCOMPILING_EMULATOR} -- $<TARGET_FILE:unit_windows_os>)
  set_tests_properties(unit/windows_os/HostLinksWindows.FromTheHost PROPERTIES TIMEOUT 60
                       LABELS unit)
endif()

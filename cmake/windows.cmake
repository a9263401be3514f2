# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake)
# and tested under Wine (scripts/test-windows.sh). It holds the whole core:
# the Windows OS layer (src/platform/os/windows), the platform core and its
# toolkit-free components, the URL parser (IDNA through the system's IDN
# conversion), the headless backend, the shell (start-up, log, preferences,
# server supervisor, commands, popups) with the application configuration and
# its permission table, and their tests.
#
# Left out, and why:
# - the GTK backend: no Windows webview can be had on these machines, so there
#   is no orvo executable here;
# - the self-update: on Windows it installs an installer package, a design of
#   its own; and Debian builds no libcurl, libsodium or libarchive for
#   mingw-w64;
# - ICU and libpng: Debian builds neither for mingw-w64. IDNA uses the
#   system's IdnToAscii instead of ICU, PNG decoding the system's imaging
#   component (WIC) instead of libpng.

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

# The OS layer: the pure Windows rules (command lines, environment blocks,
# exit codes, PATH lists, verbatim paths) and the Windows implementation of
# the neutral declarations of src/platform/os.
orvo_library(orvo_os DIRS ${src}/os/windows LINK bcrypt ntdll shell32)

# The URL parser with the Windows form of the UTS #46 step.
orvo_glob_sources(orvo_url_sources ${src}/url ${src}/url/windows)
list(FILTER orvo_url_sources EXCLUDE REGEX "_icu\\.cpp$")
add_library(orvo_url STATIC ${orvo_url_sources})
target_include_directories(orvo_url PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_link_libraries(orvo_url PUBLIC normaliz)

# The platform core and the page-facing components' rules, as in the Linux
# build (src/platform/CMakeLists.txt), with start at sign-in through the
# per-user Run key (components/plugins/windows) in place of the desktop
# entry. The image checks (image.cpp) come with the Windows PNG decoder in
# the block further down; the Linux decoder (image_libpng.cpp) stands on
# libpng. Every component but the updater is built, each with the Windows
# forms of its own windows/ folder.
file(GLOB orvo_components LIST_DIRECTORIES true CONFIGURE_DEPENDS ${src}/components/*)
list(REMOVE_ITEM orvo_components ${src}/components/updater)
set(orvo_platform_dirs ${src} ${src}/acl)
foreach(dir IN LISTS orvo_components)
  if(IS_DIRECTORY ${dir})
    list(APPEND orvo_platform_dirs ${dir} ${dir}/windows)
  endif()
endforeach()
orvo_glob_sources(orvo_platform_sources ${orvo_platform_dirs})
list(REMOVE_ITEM orvo_platform_sources ${src}/image.cpp ${src}/image_libpng.cpp
     ${src}/components/plugins/autostart.cpp)
add_library(orvo_platform STATIC ${orvo_platform_sources})
target_include_directories(orvo_platform PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_link_libraries(orvo_platform PUBLIC orvo_url orvo_os orvo_nlohmann_json advapi32)

# The scripted in-process backend of the unit tests.
orvo_library(orvo_headless DIRS ${src}/headless LINK orvo_platform)

# The shell and the application configuration, as in the Linux build
# (src/CMakeLists.txt). The self-update is not built, but the configuration
# still names its settings (the page's plugin settings carry them).
set(shell ${PROJECT_SOURCE_DIR}/src/shell)
orvo_glob_sources(orvo_shell_sources ${shell}/core ${shell}/native_prefs ${shell}/server
                  ${shell}/popup ${PROJECT_SOURCE_DIR}/config)
list(REMOVE_ITEM orvo_shell_sources ${shell}/core/exe_main.cpp)
set(icon_png ${PROJECT_SOURCE_DIR}/resources/icons/32x32.png)
set(icon_cpp ${PROJECT_BINARY_DIR}/window_icon_png.cpp)
add_custom_command(OUTPUT ${icon_cpp}
  COMMAND ${CMAKE_COMMAND} -DINPUT=${icon_png} -DOUTPUT=${icon_cpp} -DSYMBOL=kWindowIconPng
          -DNAMESPACE=orvo::config -P ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake
  DEPENDS ${icon_png} ${PROJECT_SOURCE_DIR}/cmake/embed_file.cmake VERBATIM)
add_library(orvo_shell STATIC ${orvo_shell_sources} ${icon_cpp})
target_include_directories(orvo_shell PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
target_link_libraries(orvo_shell PUBLIC orvo_platform)
include(${PROJECT_SOURCE_DIR}/cmake/update_defaults.cmake)
set_source_files_properties(${PROJECT_SOURCE_DIR}/config/update_settings.cpp PROPERTIES
  COMPILE_DEFINITIONS
  "ORVO_UPDATE_HOST=\"${ORVO_UPDATE_HOST}\";ORVO_UPDATER_PUBKEY=\"${ORVO_UPDATER_PUBKEY}\";ORVO_UPDATE_TEST_CA=\"\"")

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

# A forced include gives the tests shared with the Linux build POSIX's
# setenv and unsetenv (tests/windows/support/posix_env.hpp).
add_library(orvo_windows_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/windows/support/posix_env.cpp)
target_link_libraries(orvo_windows_test_support PUBLIC orvo_os)
target_compile_options(orvo_windows_test_support INTERFACE
  "SHELL:-include ${PROJECT_SOURCE_DIR}/tests/windows/support/posix_env.hpp")

# orvo_windows_test(<area> <source>...): one test executable, unit_<area>,
# each case its own CTest test under unit/<area>/ as in the Linux build. The
# cases are listed when CTest runs, so building needs no Wine.
function(orvo_windows_test area)
  set(target unit_${area})
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE
    "$<LINK_GROUP:RESCAN,orvo_shell,orvo_headless,orvo_platform,orvo_os>"
    orvo_windows_test_support gtest gtest_main gmock)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE ORVO_SOURCE_DIR="${ORVO_WINDOWS_SOURCE_DIR}"
                             ORVO_WINDOWS_NODE="${ORVO_WINDOWS_NODE}")
  gtest_discover_tests(${target} TEST_PREFIX "unit/${area}/" DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60 LABELS unit)
endfunction()

set(tests ${PROJECT_SOURCE_DIR}/tests/unit)
# The unit tests of the Linux build that observe POSIX or Linux from outside:
# signals, fork, modes and flags of files, the kernel's thread names, the
# desktop entry, glibc's fnmatch, the XDG variables, ':'-separated PATH,
# environment values that are not UTF-8, file names that keep their letter
# case, and links made through std::filesystem (mingw-w64's library cannot
# make them). Every other test is about the shell's or the platform's rules
# and runs here too (image_test has a target of its own, with the Windows
# decoder, below).
set(orvo_posix_tests
    acl/label_glob_fnmatch_test.cpp
    cache/cache_cleanup_posix_test.cpp
    cache/cache_cleanup_protected_test.cpp
    commands/opener_links_test.cpp
    components/autostart_test.cpp
    foundation/log_signal_test.cpp
    platform/image_test.cpp
    platform/resolve_folders_xdg_test.cpp
    popup/popup_numbers_process_test.cpp
    runtime/panic_signal_test.cpp
    runtime/thread_posix_test.cpp
    server/exit_status_posix_test.cpp
    server/node_runtime_posix_test.cpp
    server/server_env_posix_test.cpp
    shell/cache_purge_links_test.cpp)
list(TRANSFORM orvo_posix_tests PREPEND ${tests}/)
# unit/os tests the POSIX OS layer (tests/windows/os tests the Windows one),
# unit/updater the self-update.
foreach(area url acl cache commands components foundation platform popup runtime server shell)
  file(GLOB orvo_area_tests CONFIGURE_DEPENDS ${tests}/${area}/*.cpp)
  list(REMOVE_ITEM orvo_area_tests ${orvo_posix_tests})
  orvo_windows_test(${area} ${orvo_area_tests})
endforeach()
# The conformance cases whose answer differs here, listed with this build's
# answer so that the list stays exact (tests/data/url/README.md).
target_compile_definitions(unit_url PRIVATE ORVO_URL_DIFFERENCES="windows-differences.json")

# Tests that observe Windows itself, as some of tests/unit observe POSIX:
# tests/windows/<area>/*.cpp become unit_windows_<area>.
file(GLOB orvo_windows_test_areas LIST_DIRECTORIES true CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/tests/windows/*)
foreach(dir IN LISTS orvo_windows_test_areas)
  get_filename_component(area ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR area MATCHES "^(support|tools|integration)$")
    continue()
  endif()
  file(GLOB orvo_area_tests CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(orvo_area_tests)
    orvo_windows_test(windows_${area} ${orvo_area_tests})
  endif()
endforeach()

# Processes: the process tests and the small program they start, built beside
# them (tests/windows/tools/child.cpp says what it does).
add_executable(orvo_test_child ${PROJECT_SOURCE_DIR}/tests/windows/tools/child.cpp)
target_link_libraries(orvo_test_child PRIVATE "$<LINK_GROUP:RESCAN,orvo_platform,orvo_os>")
add_dependencies(unit_windows_process orvo_test_child)

# The image budget, the PNG checks and the WIC decoder against the icons.
orvo_windows_test(image ${tests}/platform/image_test.cpp)

# The supervisor's integration tests, with the Windows build of Node.js:
# those of tests/integration/server that ask nothing of POSIX, and
# tests/windows/integration for what Windows shows its own way. They hold
# and choose the fixed candidate ports of the server, so they take turns.

# Stands in for the shell in the lifeline's test.
add_executable(lifeline_holder ${PROJECT_SOURCE_DIR}/tests/windows/integration/lifeline_holder.cpp)
target_link_libraries(lifeline_holder PRIVATE "$<LINK_GROUP:RESCAN,orvo_platform,orvo_os>")
set(orvo_neutral_server_tests launch_test monitor_test port_test probe_test stop_test)
list(TRANSFORM orvo_neutral_server_tests PREPEND ${PROJECT_SOURCE_DIR}/tests/integration/server/)
list(TRANSFORM orvo_neutral_server_tests APPEND .cpp)
file(GLOB orvo_windows_integration_tests CONFIGURE_DEPENDS
     ${PROJECT_SOURCE_DIR}/tests/windows/integration/*_test.cpp)
foreach(area server windows_server)
  set(target integration_${area})
  if(area STREQUAL "server")
    add_executable(${target} ${orvo_neutral_server_tests})
  else()
    add_executable(${target} ${orvo_windows_integration_tests})
    add_dependencies(${target} lifeline_holder)
  endif()
  target_link_libraries(${target} PRIVATE
    "$<LINK_GROUP:RESCAN,orvo_shell,orvo_headless,orvo_platform,orvo_os>"
    orvo_windows_test_support gtest gtest_main gmock)
  # process_state.hpp: what the tests ask of Windows about a process.
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests
                             ${PROJECT_SOURCE_DIR}/tests/windows/integration)
  target_compile_definitions(${target} PRIVATE ORVO_SOURCE_DIR="${ORVO_WINDOWS_SOURCE_DIR}"
                             ORVO_TEST_NODE="${ORVO_WINDOWS_NODE}"
                             ORVO_WINDOWS_NODE="${ORVO_WINDOWS_NODE}"
                             ORVO_WINDOWS_HELPERS="Z:${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${target} TEST_PREFIX "integration/${area}/" DISCOVERY_MODE PRE_TEST
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS integration
                       RESOURCE_LOCK orvo_candidate_ports)
endforeach()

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

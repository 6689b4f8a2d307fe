# The third-party libraries every folder may use, set up once as targets:
# - rf_tool_headers: CLI11 and nlohmann-json (header-only Debian packages), their headers copied
#   into the build tree, so that the Windows cross build sees them without the host's other
#   headers;
# - rf_httplib: cpp-httplib for the bridge.
# GoogleTest is set up with the test helpers (RfTesting.cmake).
set(_third_party ${CMAKE_BINARY_DIR}/third_party/include)
foreach(_header CLI/CLI.hpp nlohmann/json.hpp)
  get_filename_component(_dir ${_header} DIRECTORY)
  find_path(_found_${_dir} ${_header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _found_${_dir})
    message(FATAL_ERROR "${_header} not found: run scripts/setup.sh (libcli11-dev, nlohmann-json3-dev)")
  endif()
  file(COPY ${_found_${_dir}}/${_dir} DESTINATION ${_third_party})
endforeach()
add_library(rf_tool_headers INTERFACE)
target_include_directories(rf_tool_headers SYSTEM INTERFACE ${_third_party})

if(WIN32)
  # Debian's package ships cpp-httplib split into a declarations-only header and a Linux
  # library; the Windows build uses the single-header form of the same version, which
  # scripts/setup.sh takes from Debian's source package.
  set(RF_HTTPLIB_SINGLE_HEADER_DIR /usr/local/share/rfstack/cpp-httplib CACHE PATH
      "Folder holding the single-header httplib.h for the Windows build")
  if(NOT EXISTS ${RF_HTTPLIB_SINGLE_HEADER_DIR}/httplib.h)
    message(FATAL_ERROR "${RF_HTTPLIB_SINGLE_HEADER_DIR}/httplib.h is missing: run scripts/setup.sh")
  endif()
  add_library(rf_httplib INTERFACE)
  target_include_directories(rf_httplib SYSTEM INTERFACE ${RF_HTTPLIB_SINGLE_HEADER_DIR})
  target_link_libraries(rf_httplib INTERFACE ws2_32)
  # A burst of connections waits in the listening queue for the service's connection guard.
  target_compile_definitions(rf_httplib INTERFACE CPPHTTPLIB_LISTEN_BACKLOG=128)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  add_library(rf_httplib INTERFACE)
  target_link_libraries(rf_httplib INTERFACE PkgConfig::HTTPLIB)
  find_package(Threads REQUIRED)
  target_link_libraries(rf_httplib INTERFACE Threads::Threads)
endif()

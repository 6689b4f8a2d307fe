# Test helpers shared by every test directory.
#
# Tiers are ctest labels: unit, integration (native) and windows (under Wine).

if(WIN32)
  # GoogleTest from Debian's source package, built with the cross toolchain; it defines the
  # GTest:: targets itself.
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest's own sources do not build cleanly with every warning as an error here.
    foreach(t gtest gmock gmock_main)
      target_compile_options(${t} PRIVATE -Wno-error)
    endforeach()
    # Every program that links GTest::gtest_main gets the harness's main() instead of gtest's:
    # it keeps the process from ending while a thread is still starting, which Wine answers
    # with SIGSEGV (tests/wine/test_main_win32.cpp).
    set_property(TARGET gtest_main PROPERTY SOURCES
                 ${CMAKE_SOURCE_DIR}/tests/wine/test_main_win32.cpp)
    target_include_directories(gtest_main PUBLIC ${CMAKE_SOURCE_DIR}/tests/wine)
  endif()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

set(RF_WINE_RUN "${CMAKE_SOURCE_DIR}/tests/wine/wine-run.sh")
set(RF_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")

# rf_add_gtest(<target> LABEL <unit|integration|windows> [PROPERTIES ...])
# Registers the GoogleTest cases of <target>. Windows programs are listed and run under Wine.
function(rf_add_gtest target)
  cmake_parse_arguments(A "" "LABEL" "PROPERTIES" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "rf_add_gtest(${target}): LABEL is required")
  endif()
  set(props LABELS ${A_LABEL} ${A_PROPERTIES})
  if(WIN32)
    list(APPEND props ENVIRONMENT "WINEPREFIX=${RF_WINE_PREFIX}" FIXTURES_REQUIRED wine)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES ${props})
endfunction()

# rf_add_script_test(NAME <name> LABEL <label> COMMAND <cmd...> [PROPERTIES ...])
# A test driven by a script or a host program rather than GoogleTest.
function(rf_add_script_test)
  cmake_parse_arguments(A "" "NAME;LABEL" "COMMAND;PROPERTIES" ${ARGN})
  add_test(NAME ${A_NAME} COMMAND ${A_COMMAND})
  set(props LABELS ${A_LABEL} ${A_PROPERTIES})
  if(WIN32)
    list(APPEND props FIXTURES_REQUIRED wine)
    set_property(TEST ${A_NAME} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${RF_WINE_PREFIX}")
  endif()
  set_tests_properties(${A_NAME} PROPERTIES ${props})
endfunction()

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
    # Its targets take none of the project's warning flags (rf_apply_target_flags).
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

# The tier of a unit test program that is built for both targets: unit natively, windows in the
# win32 tree (where every program runs under Wine).
if(WIN32)
  set(RF_UNIT_LABEL windows)
else()
  set(RF_UNIT_LABEL unit)
endif()

# Time-outs catch a hang, never slowness: each TIMEOUT a test gives (and the time allowed for
# listing a program's cases) is multiplied by RF_TEST_TIMEOUT_SCALE, so a machine of two cores
# busy with other tests still passes. A test that gives a time-out is a long one: that time is
# also its COST, so ctest starts it first rather than last, alone, at the end of a tier.
set(RF_TEST_TIMEOUT_SCALE 3 CACHE STRING "Factor for every test's time-out")

function(_rf_scale_timeout out)
  set(props ${ARGN})
  list(FIND props TIMEOUT at)
  if(at GREATER_EQUAL 0)
    math(EXPR value_at "${at} + 1")
    list(GET props ${value_at} seconds)
    math(EXPR scaled "${seconds} * ${RF_TEST_TIMEOUT_SCALE}")
    list(REMOVE_AT props ${value_at})
    list(INSERT props ${value_at} ${scaled})
    list(APPEND props COST ${seconds})
  endif()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# rf_load_by_name(<target> <library>)
# <target> loads the shared library <library> by its plain name, as a host does, and finds the
# one of this build tree. Windows: the DLL is copied beside the program, the first folder
# searched. Linux: the library's folder goes into the program's run path, as DT_RPATH rather
# than DT_RUNPATH, because the sanitizer runtime intercepts dlopen and only the executable's
# DT_RPATH is searched for a load made from another object.
function(rf_load_by_name target library)
  add_dependencies(${target} ${library})
  if(WIN32)
    # Copied whenever the library changes, not only when the program is linked again.
    set(_stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_beside_${library}.stamp)
    add_custom_command(OUTPUT ${_stamp}
                       COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${library}>
                               $<TARGET_FILE_DIR:${target}>
                       COMMAND ${CMAKE_COMMAND} -E touch ${_stamp}
                       DEPENDS ${library} VERBATIM)
    add_custom_target(${target}_beside_${library} DEPENDS ${_stamp})
    add_dependencies(${target} ${target}_beside_${library})
  else()
    set_target_properties(${target} PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:${library}>)
    target_link_options(${target} PRIVATE -Wl,--disable-new-dtags)
  endif()
endfunction()

# rf_add_gtest(<target> LABEL <unit|integration|windows> [PROPERTIES ...])
# Registers the GoogleTest cases of <target>. Windows programs are listed and run under Wine.
function(rf_add_gtest target)
  cmake_parse_arguments(A "" "LABEL" "PROPERTIES" ${ARGN})
  if(NOT A_LABEL)
    message(FATAL_ERROR "rf_add_gtest(${target}): LABEL is required")
  endif()
  _rf_scale_timeout(props LABELS ${A_LABEL} ${A_PROPERTIES})
  if(WIN32)
    list(APPEND props ENVIRONMENT "WINEPREFIX=${RF_WINE_PREFIX}" FIXTURES_REQUIRED wine)
  endif()
  math(EXPR discovery_timeout "120 * ${RF_TEST_TIMEOUT_SCALE}")
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${discovery_timeout}
                       PROPERTIES ${props})
endfunction()

# rf_add_script_test(NAME <name> LABEL <label> COMMAND <cmd...> [PROPERTIES ...])
# A test driven by a script or a host program rather than GoogleTest.
function(rf_add_script_test)
  cmake_parse_arguments(A "" "NAME;LABEL" "COMMAND;PROPERTIES" ${ARGN})
  add_test(NAME ${A_NAME} COMMAND ${A_COMMAND})
  _rf_scale_timeout(props LABELS ${A_LABEL} ${A_PROPERTIES})
  if(WIN32)
    list(APPEND props FIXTURES_REQUIRED wine)
    set_property(TEST ${A_NAME} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${RF_WINE_PREFIX}")
  endif()
  set_tests_properties(${A_NAME} PROPERTIES ${props})
endfunction()

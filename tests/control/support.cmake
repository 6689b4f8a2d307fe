# What the control's tests share with the test programs of other folders (the bridge's, RFDLL32's,
# the fuzz targets); the fuzz tree includes this file too, so both build the same targets.

# rf_control_test_driver(<target> <folder> [<definition>...])
# The test driver library (testdriver/), the stand-in for the control's outside driver, built into
# drivers/<folder>/ of the calling folder, so the test programs' own folder never holds a driver.
function(rf_control_test_driver target folder)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/drivers/${folder})
  add_library(${target} SHARED ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/testdriver/testdriver.cpp)
  target_link_libraries(${target} PRIVATE pavona_headers)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME RFDLL32
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    RUNTIME_OUTPUT_DIRECTORY ${dir}
    ARCHIVE_OUTPUT_DIRECTORY ${dir})
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    # Undecorated names for the callee-clears entry points, as the control looks them up.
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  endif()
  target_compile_definitions(${target} PRIVATE ${ARGN})
endfunction()

# What the test driver records and how a test reads it back (testdriver/testdriver.h).
add_library(rf_testdriver_headers INTERFACE)
target_include_directories(rf_testdriver_headers INTERFACE ${CMAKE_CURRENT_LIST_DIR})

# Strings in and out and the test driver a CRfCard under test has loaded (test_support.h), and
# the table of the methods (method_table.h).
add_library(rf_control_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/test_support.cpp)
target_include_directories(rf_control_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(rf_control_test_support PUBLIC pavona_core rf_testdriver_headers
                                                     rf_loaded_library)

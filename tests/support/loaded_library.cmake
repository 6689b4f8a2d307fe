# A shared library loaded by name or path, its names looked up, its unload checked
# (loaded_library.h; expect_symbol.h for tests). Header only, both targets. The fuzz tree includes
# this file too, for the control tests' helpers.
add_library(rf_loaded_library INTERFACE)
target_include_directories(rf_loaded_library INTERFACE ${CMAKE_CURRENT_LIST_DIR})
if(NOT WIN32)
  target_link_libraries(rf_loaded_library INTERFACE rf_posix)
endif()

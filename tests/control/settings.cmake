# The settings store's tests: natively over the file-backed stores (unit), under Wine over the
# prefix's registry and INI functions (windows). The Wine tests share the prefix's registry
# key and INI file, so they hold the resource lock "registry".

# A test's private settings stores (settings_env.h), for these tests and the bridge's.
if(WIN32)
  add_library(rf_control_settings_env STATIC ${CMAKE_CURRENT_LIST_DIR}/settings_env_common.cpp
                                             ${CMAKE_CURRENT_LIST_DIR}/settings_env_win32.cpp)
  target_link_libraries(rf_control_settings_env PUBLIC advapi32)
else()
  add_library(rf_control_settings_env STATIC ${CMAKE_CURRENT_LIST_DIR}/settings_env_common.cpp
                                             ${CMAKE_CURRENT_LIST_DIR}/settings_env_posix.cpp)
endif()
target_include_directories(rf_control_settings_env PUBLIC ${CMAKE_CURRENT_LIST_DIR})

set(settings_test_sources
  ${CMAKE_CURRENT_LIST_DIR}/settings_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_fake_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/settings_methods_test.cpp
)
if(WIN32)
  add_executable(settings_test ${settings_test_sources})
  target_link_libraries(settings_test PRIVATE rf_control_settings_env pavona_core GTest::gtest_main)
  rf_add_gtest(settings_test LABEL windows PROPERTIES RESOURCE_LOCK registry)
else()
  add_executable(settings_test ${settings_test_sources}
                 ${CMAKE_CURRENT_LIST_DIR}/settings_posix_test.cpp)
  target_link_libraries(settings_test PRIVATE rf_control_settings_env pavona_core GTest::gtest_main)
  rf_add_gtest(settings_test LABEL unit)
  # Root's access checks pass over a read-only file; the store must refuse it for everyone.
  rf_add_script_test(NAME settings_read_only_ini_unprivileged LABEL unit
    COMMAND ${PROJECT_SOURCE_DIR}/tests/support/run_unprivileged.sh
            $<TARGET_FILE:settings_test> --gtest_filter=RegIniPosixTest.AReadOnlyIniFileIsLeftAsItIs)
  # The stores' files synced before they are renamed into place (fsync and rename interposed).
  add_executable(settings_sync_test
                 ${CMAKE_CURRENT_LIST_DIR}/settings_sync_posix_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/settings_env_common.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/settings_env_posix.cpp
                 ${PROJECT_SOURCE_DIR}/tests/posix/file_call_recorder.cpp)
  target_include_directories(settings_sync_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/posix)
  target_link_libraries(settings_sync_test PRIVATE pavona_core GTest::gtest_main)
  rf_add_gtest(settings_sync_test LABEL unit)
endif()

# The Windows packages of the win32 tree, from Packaging.cmake:
# - the zip (cpack --preset win32): one flat folder with the DLLs, the programs and the notes,
#   include\ with the headers, lib\ with the import libraries;
# - packages/rfstack-<version>-win32-debug.zip: the debug information of each binary;
# - packages/rfstack-<version>-win32.msi: the same files, installed per machine into Program
#   Files, with the control registered; made by Debian's wixl.
# The shipped binaries are stripped, each with a link (.gnu_debuglink) to its debug file.

# Each shipped binary: target, file name.
set(_binaries Skerrick Skerrick.dll RFDLL32 RFDLL32.dll Tumbrel Tumbrel.dll Pavona Pavona.dll
              skerrick skerrick.exe pavona-bridge pavona-bridge.exe)
set(_ship ${CMAKE_BINARY_DIR}/packaging/ship)
set(_debug ${CMAKE_BINARY_DIR}/packaging/debug)
find_program(RF_MINGW_OBJCOPY NAMES i686-w64-mingw32-objcopy REQUIRED)
set(_shipped "")
set(_debug_files "")
set(_import_libraries "")
while(_binaries)
  list(POP_FRONT _binaries _t _file)
  if(NOT TARGET ${_t})
    continue()
  endif()
  add_custom_command(OUTPUT ${_ship}/${_file} ${_debug}/${_file}.debug
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_ship} ${_debug}
    COMMAND ${RF_MINGW_OBJCOPY} --only-keep-debug $<TARGET_FILE:${_t}> ${_debug}/${_file}.debug
    COMMAND ${RF_MINGW_OBJCOPY} --strip-all --add-gnu-debuglink=${_debug}/${_file}.debug
            $<TARGET_FILE:${_t}> ${_ship}/${_file}
    DEPENDS ${_t} VERBATIM)
  list(APPEND _shipped ${_ship}/${_file})
  list(APPEND _debug_files ${_debug}/${_file}.debug)
  install(FILES ${_ship}/${_file} DESTINATION . COMPONENT runtime)
  get_target_property(_type ${_t} TYPE)
  if(_type STREQUAL "SHARED_LIBRARY")
    list(APPEND _import_libraries $<TARGET_LINKER_FILE:${_t}>)
  endif()
endwhile()

set(_debug_zip ${CPACK_PACKAGE_DIRECTORY}/${PROJECT_NAME}-${PROJECT_VERSION}-win32-debug.zip)
set(_debug_names ${_debug_files})
list(TRANSFORM _debug_names REPLACE "^.*/" "")
add_custom_command(OUTPUT ${_debug_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CPACK_PACKAGE_DIRECTORY}
  COMMAND ${CMAKE_COMMAND} -E tar cf ${_debug_zip} --format=zip ${_debug_names}
  WORKING_DIRECTORY ${_debug}
  DEPENDS ${_debug_files} VERBATIM)

# The notes, the headers and the import libraries. The readme has Windows' line ends.
set(_readme ${CMAKE_BINARY_DIR}/packaging/README-Windows.txt)
configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/README-Windows.txt ${_readme} @ONLY
               NEWLINE_STYLE CRLF)
set(_notes ${_readme} ${PROJECT_SOURCE_DIR}/LICENSE)
set(_headers ${PROJECT_SOURCE_DIR}/driver/include/skerrick.h
             ${PROJECT_SOURCE_DIR}/driver/include/skerrick_errors.h
             ${PROJECT_SOURCE_DIR}/keycalc/include/tumbrel.h
             ${PROJECT_SOURCE_DIR}/driver/rfdll32/rfdll32.h
             ${PROJECT_SOURCE_DIR}/control/entry_point_list.h)
install(FILES ${_readme} DESTINATION . COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT runtime)
if(TARGET pavona-bridge)
  install(FILES ${PROJECT_SOURCE_DIR}/bridge/pavona.js
                ${PROJECT_SOURCE_DIR}/bridge/pavona-bridge.example.json DESTINATION .
          COMPONENT runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/bridge/README.md DESTINATION . RENAME README-bridge.md
          COMPONENT runtime)
endif()
install(FILES ${_headers} DESTINATION include COMPONENT runtime)
install(FILES ${_import_libraries} DESTINATION lib COMPONENT runtime)

# --- the MSI ------------------------------------------------------------------------------------
# The control's registry entries come from its own DllRegisterServer, run by registry_capture
# under Wine with the registry redirected (registry_capture.cpp); wixl builds the package.
find_program(RF_WIXL wixl)
if(RF_WIXL AND TARGET Pavona AND TARGET pavona-bridge)
  add_executable(registry_capture ${CMAKE_CURRENT_LIST_DIR}/packaging/msi/registry_capture.cpp)
  target_link_libraries(registry_capture PRIVATE rf_win32_text)
  target_link_options(registry_capture PRIVATE -municode)
  set(_msi_dir ${CMAKE_BINARY_DIR}/packaging/msi)
  set(_registry ${_msi_dir}/pavona-registry.wxi)
  # In the C locale, so that the type library's name (its text in code page 936) is written as a
  # Western-locale regsvr32 writes it, in the installer's code page 1252.
  add_custom_command(OUTPUT ${_registry}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_msi_dir}
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${RF_WINE_PREFIX} LC_ALL=C
            ${RF_WINE_RUN} $<TARGET_FILE:registry_capture> ${_ship}/Pavona.dll PavonaDll
            INSTALLDIR ${_registry}
    DEPENDS registry_capture ${_ship}/Pavona.dll VERBATIM)

  # The MSI holds what the zip holds: the runtime component installed into a stage.
  set(_stage ${_msi_dir}/stage)
  add_custom_command(OUTPUT ${_msi_dir}/stage.stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
    COMMAND sh -c "\"$0\" --install \"$1\" --component runtime --prefix \"$2\" >/dev/null"
            ${CMAKE_COMMAND} ${CMAKE_BINARY_DIR} ${_stage}
    COMMAND ${CMAKE_COMMAND} -E touch ${_msi_dir}/stage.stamp
    DEPENDS ${_shipped} ${_import_libraries} ${_notes} ${_headers} VERBATIM)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/msi/rfstack.wxs ${_msi_dir}/rfstack.wxs
                 COPYONLY)
  set(_msi ${CPACK_PACKAGE_DIRECTORY}/${PROJECT_NAME}-${PROJECT_VERSION}-win32.msi)
  # The version has three parts for the installer; an upgrade compares the first three.
  set(RF_MSI_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0)
  if(DEFINED PROJECT_VERSION_PATCH AND NOT PROJECT_VERSION_PATCH STREQUAL "")
    set(RF_MSI_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH})
  endif()
  add_custom_command(OUTPUT ${_msi}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CPACK_PACKAGE_DIRECTORY}
    COMMAND ${RF_WIXL} -a x86 -D Version=${RF_MSI_VERSION} -I ${_msi_dir} -o ${_msi}
            ${_msi_dir}/rfstack.wxs
    WORKING_DIRECTORY ${_stage}
    DEPENDS ${_msi_dir}/rfstack.wxs ${_registry} ${_msi_dir}/stage.stamp VERBATIM)
  # For the test that installs it (tests/packaging).
  set(RF_MSI_FILE ${_msi})
  set(RF_MSI_PRODUCT ${_msi_dir}/rfstack.wxs)
  set(RF_MSI_STAGE ${_stage})
  add_custom_target(rf_windows_packages ALL DEPENDS ${_shipped} ${_debug_zip} ${_msi})
else()
  message(STATUS "wixl not found: no MSI (scripts/setup.sh installs it)")
  add_custom_target(rf_windows_packages ALL DEPENDS ${_shipped} ${_debug_zip})
endif()

set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};runtime;/")
set(CPACK_GENERATOR ZIP)
set(CPACK_SYSTEM_NAME win32)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)

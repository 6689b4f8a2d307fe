# Install layout and packages (CPack): a zip of the Windows programs from the win32 tree, an
# archive of the Linux libraries and programs from the release tree. Deliverables that are not
# part of this tree yet are picked up as soon as their targets exist.
include(GNUInstallDirs)

set(_libraries Skerrick RFDLL32 Tumbrel Pavona)
set(_programs skerrick)
if(NOT WIN32)
  # The simulator comes along on Linux so that a user can try every command without a reader.
  list(APPEND _programs rfsim)
endif()

if(WIN32)
  # One flat folder: the DLLs, the command and the registration notes. Hosts and the control load
  # the libraries by bare name from the folder they live in.
  foreach(_t IN LISTS _libraries _programs)
    if(TARGET ${_t})
      install(FILES $<TARGET_FILE:${_t}> DESTINATION . COMPONENT runtime)
    endif()
  endforeach()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/README-Windows.txt DESTINATION .
          COMPONENT runtime)
  set(_include_dir include)
else()
  foreach(_t IN LISTS _libraries)
    if(TARGET ${_t})
      install(TARGETS ${_t} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)
    endif()
  endforeach()
  foreach(_t IN LISTS _programs)
    if(TARGET ${_t})
      install(TARGETS ${_t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
    endif()
  endforeach()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/README-Linux.txt
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
  set(_include_dir ${CMAKE_INSTALL_INCLUDEDIR})
endif()

# Public headers of the libraries that hosts load by name.
install(FILES ${PROJECT_SOURCE_DIR}/driver/include/skerrick.h DESTINATION ${_include_dir}
        COMPONENT runtime)
if(TARGET Tumbrel AND EXISTS ${PROJECT_SOURCE_DIR}/keycalc/include)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/keycalc/include/ DESTINATION ${_include_dir}
          COMPONENT runtime)
endif()

set(CPACK_PACKAGE_NAME rfstack)
set(CPACK_PACKAGE_VENDOR "rfstack")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Contactless-card reader driver, control and tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};runtime;/")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
include(CPack)

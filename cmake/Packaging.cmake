# Install layout and packages (CPack).
# - Windows (win32 tree): WindowsPackages.cmake (the zip, its debug files and the MSI).
# - Linux: the install layout below, the same for `cmake --install` and for the packages:
#   the Debian packages (deb tree, prefix /usr: `cpack --preset deb`) and an archive of the
#   whole layout (release tree: `cpack --preset release`).
# Deliverables that are not part of this tree yet are picked up as soon as their targets exist.
include(GNUInstallDirs)

set(_libraries Skerrick RFDLL32 Tumbrel Pavona)
set(_programs skerrick pavona-bridge)
if(NOT WIN32)
  # The simulator comes along on Linux so that a user can try every command without a reader.
  list(APPEND _programs rfsim)
endif()

set(CPACK_PACKAGE_NAME rfstack)
set(CPACK_PACKAGE_VENDOR "The rfstack project")
# The Debian packages' Maintainer field; debian/changelog and debian/copyright name the same.
set(CPACK_PACKAGE_CONTACT "The rfstack project <rfstack@rfstack.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Contactless-card reader driver, control and tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsPackages.cmake)
  return()
endif()

# --- Linux ------------------------------------------------------------------------------------
# Packages, named as Debian names them: one runtime package per library, named after its soname,
# one -dev package with the headers, the development links, the pkg-config files and the CMake
# package, and the tools package. Each is a CPack component of the same name.
set(_pkg_version ${PROJECT_VERSION}-1)
# A library package is named after the soname, with a hyphen where the name ends in a digit.
foreach(_t IN ITEMS Skerrick RFDLL32 Tumbrel)
  get_target_property(_so ${_t} SOVERSION)
  string(TOLOWER ${_t} _name)
  if(_name MATCHES "[0-9]$")
    string(APPEND _name "-")
  endif()
  set(_pkg_${_t} lib${_name}${_so})
endforeach()
set(_pkg_dev librfstack-dev)
set(_pkg_tools rfstack-tools)
set(_all_packages ${_pkg_Skerrick} ${_pkg_RFDLL32} ${_pkg_Tumbrel} ${_pkg_dev} ${_pkg_tools})

# Every package carries its copyright notice and the changelog in Debian's form, compressed as
# Debian does (gzip -9n: no name or time stamp, so the same tree gives the same file).
set(_debian ${CMAKE_CURRENT_LIST_DIR}/packaging/debian)
file(STRINGS ${_debian}/changelog _first LIMIT_COUNT 1)
if(NOT _first MATCHES "^rfstack \\(${PROJECT_VERSION}-[0-9]+\\)")
  message(FATAL_ERROR "cmake/packaging/debian/changelog does not begin with version "
                      "${PROJECT_VERSION}: add an entry for it")
endif()
find_program(RF_GZIP gzip REQUIRED)
set(_changelog_gz ${CMAKE_BINARY_DIR}/packaging/changelog.Debian.gz)
add_custom_command(OUTPUT ${_changelog_gz}
  COMMAND ${RF_GZIP} -9nc ${_debian}/changelog > ${_changelog_gz}
  DEPENDS ${_debian}/changelog VERBATIM)
set(_package_files ${_changelog_gz})
# Lintian's findings that stand, each with its reason, per package (lintian-overrides.in).
file(STRINGS ${_debian}/lintian-overrides.in _override_lines)
foreach(_p IN LISTS _all_packages)
  install(FILES ${_debian}/copyright ${_changelog_gz}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_p} COMPONENT ${_p})
  set(_groups all)
  foreach(_t IN ITEMS Skerrick RFDLL32 Tumbrel)
    if(_p STREQUAL _pkg_${_t})
      list(APPEND _groups library ${_t})
    endif()
  endforeach()
  set(_text "")
  set(_take OFF)
  foreach(_line IN LISTS _override_lines)
    if(_line MATCHES "^\\[(.*)\\]$")
      set(_take OFF)
      if(CMAKE_MATCH_1 IN_LIST _groups)
        set(_take ON)
      endif()
    elseif(_take AND _line MATCHES "^#")
      string(APPEND _text "${_line}\n")
    elseif(_take)
      string(APPEND _text "${_p}: ${_line}\n")
    endif()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/packaging/lintian/${_p} "${_text}")
  install(FILES ${CMAKE_BINARY_DIR}/packaging/lintian/${_p}
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides COMPONENT ${_p})
endforeach()

# The libraries: libX.so.1.0 with its soname link libX.so.1 in the runtime package, the link
# libX.so for the linker in the -dev package.
foreach(_t IN ITEMS Skerrick RFDLL32 Tumbrel)
  if(NOT TARGET ${_t})
    continue()
  endif()
  install(TARGETS ${_t} EXPORT rfstackTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${_pkg_${_t}}
                  NAMELINK_COMPONENT ${_pkg_dev})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/driver/include/skerrick.h
              ${PROJECT_SOURCE_DIR}/driver/include/skerrick_errors.h
              ${PROJECT_SOURCE_DIR}/keycalc/include/tumbrel.h
              ${PROJECT_SOURCE_DIR}/driver/rfdll32/rfdll32.h
              ${PROJECT_SOURCE_DIR}/control/entry_point_list.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${_pkg_dev})

# pkg-config: skerrick, tumbrel and rfdll32; relocatable (the prefix is found from the file).
file(RELATIVE_PATH RF_PC_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" RF_PC_PREFIX_FROM_PCDIR "${RF_PC_PREFIX_FROM_PCDIR}")
foreach(_pc IN ITEMS "skerrick;Skerrick;the reader driver for contactless cards"
                     "tumbrel;Tumbrel;the key calculator for contactless cards"
                     "rfdll32;RFDLL32;the driver library of the Pavona control")
  list(GET _pc 0 RF_PC_NAME)
  list(GET _pc 1 RF_PC_LIBRARY)
  list(GET _pc 2 RF_PC_DESCRIPTION)
  string(PREPEND RF_PC_DESCRIPTION "rfstack: ")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/library.pc.in
                 ${CMAKE_BINARY_DIR}/packaging/${RF_PC_NAME}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${RF_PC_NAME}.pc
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT ${_pkg_dev})
endforeach()

# The CMake package: find_package(rfstack) with the targets rfstack::Skerrick, rfstack::Tumbrel
# and rfstack::RFDLL32.
include(CMakePackageConfigHelpers)
set(_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/rfstack)
install(EXPORT rfstackTargets NAMESPACE rfstack:: DESTINATION ${_cmake_dir}
        COMPONENT ${_pkg_dev})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/packaging/rfstackConfig.cmake.in
  ${CMAKE_BINARY_DIR}/packaging/rfstackConfig.cmake INSTALL_DESTINATION ${_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/packaging/rfstackConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/packaging/rfstackConfig.cmake
              ${CMAKE_BINARY_DIR}/packaging/rfstackConfigVersion.cmake
        DESTINATION ${_cmake_dir} COMPONENT ${_pkg_dev})

# The programs, with a manual page each made from its --help by help2man.
find_program(RF_HELP2MAN help2man)
if(NOT RF_HELP2MAN)
  message(STATUS "help2man not found: the programs are installed without manual pages "
                 "(scripts/setup.sh installs it)")
endif()
set(_man_rfsim "simulated contactless-card reader with a card, on a pseudo-terminal")
set(_man_skerrick "read, write, dump and restore contactless cards through the reader driver")
set(_man_pavona-bridge "offer the Pavona control's card methods to listed web pages on loopback")
foreach(_t IN LISTS _programs)
  if(NOT TARGET ${_t})
    continue()
  endif()
  install(TARGETS ${_t} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${_pkg_tools})
  if(NOT RF_HELP2MAN)
    continue()
  endif()
  set(_man ${CMAKE_BINARY_DIR}/packaging/man/${_t}.1.gz)
  add_custom_command(OUTPUT ${_man}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/man
    COMMAND ${RF_HELP2MAN} --no-info --no-discard-stderr --section=1
            "--version-string=${PROJECT_VERSION}" "--name=${_man_${_t}}"
            --output=${CMAKE_BINARY_DIR}/packaging/man/${_t}.1 $<TARGET_FILE:${_t}>
    COMMAND ${RF_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/man/${_t}.1
    DEPENDS ${_t} VERBATIM)
  list(APPEND _package_files ${_man})
  install(FILES ${_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${_pkg_tools})
endforeach()
# The installed programs find the libraries through the system's library path when that is
# where they lie; only another prefix needs a run path.
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES AND TARGET skerrick)
  set_target_properties(skerrick PROPERTIES INSTALL_RPATH "")
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/README-Linux.txt
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg_tools} RENAME README
        COMPONENT ${_pkg_tools})

# pavona-bridge: its settings file, its driver folder, its user unit, and for pages its client,
# an example of settings and how a page moves over.
if(TARGET pavona-bridge)
  # The settings file: /etc for a build under /usr (GNU's sysconfdir), otherwise etc/ under the
  # prefix, which the program finds from its own folder wherever the installed tree is moved.
  set(RF_BRIDGE_CONFIG_FILE ${CMAKE_INSTALL_FULL_SYSCONFDIR}/pavona-bridge.json)
  string(FIND "${CMAKE_INSTALL_FULL_SYSCONFDIR}" "${CMAKE_INSTALL_PREFIX}/" _under_prefix)
  if(_under_prefix EQUAL 0)
    set(_etc ${CMAKE_INSTALL_SYSCONFDIR})
    file(RELATIVE_PATH _config_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${RF_BRIDGE_CONFIG_FILE})
  else()
    set(_etc ${CMAKE_INSTALL_FULL_SYSCONFDIR})
    set(_config_from_bin ${RF_BRIDGE_CONFIG_FILE})
  endif()
  set(RF_BRIDGE_PROGRAM ${CMAKE_INSTALL_FULL_BINDIR}/pavona-bridge)
  set(_driver_dir ${CMAKE_INSTALL_LIBDIR}/pavona-bridge)
  file(RELATIVE_PATH _driver_from_bin ${CMAKE_INSTALL_FULL_BINDIR}
       ${CMAKE_INSTALL_PREFIX}/${_driver_dir})
  target_compile_definitions(pavona-bridge PRIVATE
    RF_VERSION="${PROJECT_VERSION}" RF_BRIDGE_CONFIG_FILE="${_config_from_bin}"
    RF_BRIDGE_DRIVER_FOLDER="${_driver_from_bin}")
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/packaging/pavona-bridge.json DESTINATION ${_etc}
          COMPONENT ${_pkg_tools})

  # The driver folder holds the control's file name for the driver, a link to the library in
  # its runtime package (the unversioned libRFDLL32.so itself belongs to the -dev package).
  if(TARGET RFDLL32)
    get_target_property(_rfdll32_so RFDLL32 SOVERSION)
    set(_link ${CMAKE_BINARY_DIR}/packaging/driver/libRFDLL32.so)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/driver)
    file(CREATE_LINK ../libRFDLL32.so.${_rfdll32_so} ${_link} SYMBOLIC)
    install(FILES ${_link} DESTINATION ${_driver_dir} COMPONENT ${_pkg_tools})
  endif()

  configure_file(${CMAKE_CURRENT_LIST_DIR}/packaging/pavona-bridge.service
                 ${CMAKE_BINARY_DIR}/packaging/pavona-bridge.service @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/pavona-bridge.service
          DESTINATION lib/systemd/user COMPONENT ${_pkg_tools})
  install(FILES ${PROJECT_SOURCE_DIR}/bridge/pavona.js
                ${PROJECT_SOURCE_DIR}/bridge/pavona-bridge.example.json
          DESTINATION ${CMAKE_INSTALL_DATADIR}/pavona-bridge COMPONENT ${_pkg_tools})
  install(FILES ${PROJECT_SOURCE_DIR}/bridge/README.md
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_pkg_tools} RENAME README.bridge.md
          COMPONENT ${_pkg_tools})
endif()
add_custom_target(rf_package_files ALL DEPENDS ${_package_files})

# --- the packages -----------------------------------------------------------------------------
set(CPACK_GENERATOR TGZ)
set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL ${_all_packages})
# The archive is the whole layout in one; the Debian packages one per component.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SOURCE rfstack)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on other packages from dpkg-shlibdeps; each library package declares its
# soname in a shlibs file for the packages that link it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(_lib_text_Skerrick "reader driver for contactless cards"
    "The reader driver links a serial (or PC/SC) card reader and reads and writes"
    "MIFARE Classic cards: card search, sector logins, blocks, the purse record"
    "and key changes. Hosts load libSkerrick.so.1 by name and call its functions.")
set(_lib_text_RFDLL32 "driver library of the Pavona scripting control"
    "The control's 35 card entry points with its argument lists, over the reader"
    "driver's code. The control's core and pavona-bridge load it.")
set(_lib_text_Tumbrel "key calculator for contactless cards"
    "Turns the serial number of a card into its sector key: Cala_Key with the"
    "built-in constants, Cala_KeyOP with an operator key.")
foreach(_t IN ITEMS Skerrick RFDLL32 Tumbrel)
  string(TOUPPER ${_pkg_${_t}} _c)
  list(POP_FRONT _lib_text_${_t} _summary)
  list(JOIN _lib_text_${_t} "\n" _long)
  set(CPACK_DEBIAN_${_c}_PACKAGE_NAME ${_pkg_${_t}})
  set(CPACK_DEBIAN_${_c}_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_${_c}_DESCRIPTION "${_summary}\n${_long}")
  # The library folder is the dynamic loader's: its cache is renewed by libc's trigger.
  set(CPACK_DEBIAN_${_c}_PACKAGE_CONTROL_EXTRA ${_debian}/triggers)
endforeach()

string(TOUPPER ${_pkg_dev} _c)
set(CPACK_DEBIAN_${_c}_PACKAGE_NAME ${_pkg_dev})
set(CPACK_DEBIAN_${_c}_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_${_c}_PACKAGE_DEPENDS
    "${_pkg_Skerrick} (= ${_pkg_version}), ${_pkg_RFDLL32} (= ${_pkg_version}), ${_pkg_Tumbrel} (= ${_pkg_version})")
set(CPACK_DEBIAN_${_c}_DESCRIPTION "development files of the rfstack card libraries
The C headers skerrick.h (with skerrick_errors.h), tumbrel.h and rfdll32.h
(with entry_point_list.h), the links for the linker,
the pkg-config files skerrick, tumbrel and rfdll32, and the CMake package
rfstack: find_package(rfstack) gives rfstack::Skerrick, rfstack::Tumbrel and
rfstack::RFDLL32.")

string(TOUPPER ${_pkg_tools} _c)
set(CPACK_DEBIAN_${_c}_PACKAGE_NAME ${_pkg_tools})
set(CPACK_DEBIAN_${_c}_PACKAGE_SECTION utils)
# The programs load the libraries by name at run time, so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_${_c}_PACKAGE_DEPENDS
    "${_pkg_Skerrick} (= ${_pkg_version}), ${_pkg_RFDLL32} (= ${_pkg_version})")
set(CPACK_DEBIAN_${_c}_PACKAGE_CONTROL_EXTRA ${_debian}/conffiles)
set(CPACK_DEBIAN_${_c}_DESCRIPTION "contactless-card command, reader simulator and web bridge
skerrick reads, writes, dumps and restores cards through the reader driver;
rfsim simulates a reader with a card on a pseudo-terminal; pavona-bridge
offers the Pavona control's card methods over HTTP on loopback to the web
pages listed in /etc/pavona-bridge.json (a systemd user unit is included).")

# DEB from a tree configured for another prefix would carry wrong compiled-in paths.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/cpack-options.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "
if(CPACK_GENERATOR STREQUAL \"DEB\")
  if(NOT \"${CMAKE_INSTALL_PREFIX}\" STREQUAL \"/usr\")
    message(FATAL_ERROR \"Debian packages come from a tree configured with the prefix /usr (preset deb)\")
  endif()
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # Each package's description begins with its own synopsis line.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY \"\")
  set(CPACK_SET_DESTDIR ON)
endif()
")
include(CPack)

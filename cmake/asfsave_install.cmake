# What cmake --install puts in place: the shared library (with its SONAME on
# Linux), the header, the tool with its manual page and bash completion, the
# CMake package (find_package(asfsave) gives asfsave::asfsave) and asfsave.pc,
# and the licences. `cmake --install build --strip` installs the library and
# the tool without their debugging information.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

if(NOT WIN32)
  set_target_properties(asfsave PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
target_include_directories(asfsave INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS asfsave EXPORT asfsaveTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/asfsave.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET asfsave_cli)
  # The tool finds the library beside it wherever the tree is installed.
  file(RELATIVE_PATH bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(asfsave_cli PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  install(TARGETS asfsave_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/tools/cli/share/asfsave.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # Where bash-completion looks for a command's completion: a file named as the command.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/cli/share/asfsave.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME asfsave)
endif()

set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/asfsave)
install(EXPORT asfsaveTargets NAMESPACE asfsave:: DESTINATION ${config_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/asfsaveConfig.cmake.in
  ${PROJECT_BINARY_DIR}/asfsaveConfig.cmake INSTALL_DESTINATION ${config_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/asfsaveConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/asfsaveConfig.cmake ${PROJECT_BINARY_DIR}/asfsaveConfigVersion.cmake
  DESTINATION ${config_dir})

# The .pc file names its prefix relative to itself, so an installed tree
# can move (or be installed with cmake --install --prefix).
set(pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH pc_to_prefix ${CMAKE_INSTALL_PREFIX}/${pc_dir} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/asfsave.pc.in ${PROJECT_BINARY_DIR}/asfsave.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/asfsave.pc DESTINATION ${pc_dir})

foreach(doc LICENSE THIRD-PARTY.md)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${doc})
    install(FILES ${PROJECT_SOURCE_DIR}/${doc} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()

# Installing the library for other programs: the public headers, the two
# archives (the library and the simulated PC it runs on), modplay and its
# manual page, a CMake package (find_package(sb CONFIG), target sb::sb) and a
# pkg-config file (sb).  The headers are the PUBLIC_HEADER lists that
# lib/ and platform/ keep beside their sources; they install side by side
# into include/sb, so a program includes "sb.h" as it does in this tree.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(SB_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/sb)
set(SB_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/sb)
set(SB_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The archives in link order: the library before the machine it calls.
set(SB_INSTALL_LIBRARIES sb sbsim)

# The archives are C++ inside: a program of C sources alone is linked by the
# C compiler, which must then be given the C++ runtime.
target_link_libraries(sbsim INTERFACE "$<INSTALL_INTERFACE:$<$<LINK_LANGUAGE:C>:stdc++;m>>")

install(TARGETS ${SB_INSTALL_LIBRARIES} EXPORT sbTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${SB_INSTALL_INCLUDEDIR}
  INCLUDES DESTINATION ${SB_INSTALL_INCLUDEDIR})
if(TARGET modplay)
  install(TARGETS modplay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/modplay.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(EXPORT sbTargets NAMESPACE sb:: DESTINATION ${SB_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/sbConfig.cmake.in
  ${PROJECT_BINARY_DIR}/sbConfig.cmake INSTALL_DESTINATION ${SB_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/sbConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/sbConfig.cmake ${PROJECT_BINARY_DIR}/sbConfigVersion.cmake
  DESTINATION ${SB_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own place, so the tree can be
# installed under any --prefix.  The archives need the C++ runtime and the
# machine's libraries at link time even in a C program.
file(RELATIVE_PATH SB_PC_PREFIX_FROM_PCFILEDIR /${SB_INSTALL_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" SB_PC_PREFIX_FROM_PCFILEDIR "${SB_PC_PREFIX_FROM_PCFILEDIR}")
list(TRANSFORM SB_INSTALL_LIBRARIES PREPEND -l OUTPUT_VARIABLE SB_PC_LIBRARY_FLAGS)
list(JOIN SB_PC_LIBRARY_FLAGS " " SB_PC_LIBRARY_FLAGS)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sb.pc.in ${PROJECT_BINARY_DIR}/sb.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/sb.pc DESTINATION ${SB_INSTALL_PKGCONFIGDIR})

# Installed layout: headers under include/qx, the libraries and the two
# siblings side by side in lib (the module loader looks for siblings beside
# the core library; on Windows all DLLs, the compiler's run time among them,
# are in bin), the CLI in bin, a CMake package and a pkg-config file.
include(CMakePackageConfigHelpers)

set(QX_INSTALLED_LIBRARIES qxkrn qxdis qximgutl qxfx)
install(TARGETS ${QX_INSTALLED_LIBRARIES}
  EXPORT qxfxTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qx DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(sibling qxfil15u qxefx15u)
  if(TARGET ${sibling})
    install(TARGETS ${sibling} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
if(WIN32)
  install(FILES ${QX_WINDOWS_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET qxfx_cli)
  install(TARGETS qxfx_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The command library (static, C++): qxfx::qxfx_commands, header qx/commands.hpp.
if(TARGET qxfx_commands)
  install(TARGETS qxfx_commands EXPORT qxfxTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT qxfxTargets NAMESPACE qxfx:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qxfx)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qxfxConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qxfxConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qxfx)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qxfxConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qxfxConfig.cmake ${PROJECT_BINARY_DIR}/qxfxConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/qxfx)

configure_file(${PROJECT_SOURCE_DIR}/cmake/qxfx.pc.in ${PROJECT_BINARY_DIR}/qxfx.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qxfx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

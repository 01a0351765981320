# Install layout:
#   bin/pxl
#   <libdir>/libpxlhost.so*                  host layer, with soname links
#   <libdir>/libgifwriter.so*                GIF writer (animations as data), with soname links
#   <libdir>/pxl/handlers/libpxlgif.so       handler module (where pxl looks)
#   include/pxl/*.h                          public headers
#   <libdir>/pkgconfig/pxlhost.pc, gifwriter.pc   pkg-config files
#   <libdir>/cmake/pxlgif/                   CMake package (pxlgif::pxlhost, pxlgif::gifwriter,
#                                            pxlgif::handler)
#   share/man/man1/pxl.1, share/doc/pxlgif/examples/
# Every installed file locates the others relative to itself, so the tree can
# be installed under any prefix (cmake --install --prefix) or moved afterwards.
include(CMakePackageConfigHelpers)

set(PXL_INSTALL_HANDLERDIR ${CMAKE_INSTALL_LIBDIR}/${PXL_HANDLER_SUBDIR})
set(PXL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/pxlgif)
set(PXL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
set(PXL_HANDLER_FILE libpxlgif${CMAKE_SHARED_MODULE_SUFFIX})

install(TARGETS pxlhost gifwriter EXPORT pxlgifTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The module is exported too, so a consumer can name it as
# $<TARGET_FILE:pxlgif::handler> instead of spelling out its path.
set_target_properties(pxlgif PROPERTIES EXPORT_NAME handler)
install(TARGETS pxlgif EXPORT pxlgifTargets
  LIBRARY DESTINATION ${PXL_INSTALL_HANDLERDIR})

if(TARGET pxl)
  install(TARGETS pxl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

file(GLOB PXL_PUBLIC_HEADERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/include/*.h)
install(FILES ${PXL_PUBLIC_HEADERS} ${CMAKE_SOURCE_DIR}/writer/gifwriter.h ${CMAKE_SOURCE_DIR}/writer/gifedit.h
  ${CMAKE_SOURCE_DIR}/writer/gifoptimize.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pxl)

if(EXISTS ${CMAKE_SOURCE_DIR}/man/pxl.1)
  install(FILES ${CMAKE_SOURCE_DIR}/man/pxl.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples/
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  FILES_MATCHING PATTERN "*.c" PATTERN "*.cpp" PATTERN "*.txt" PATTERN "Makefile" PATTERN "*.gif")

# CMake package.
install(EXPORT pxlgifTargets
  NAMESPACE pxlgif::
  FILE pxlgif-targets.cmake
  DESTINATION ${PXL_INSTALL_CMAKEDIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/pxlgif-config.cmake.in
  ${CMAKE_BINARY_DIR}/pxlgif-config.cmake
  INSTALL_DESTINATION ${PXL_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR PXL_INSTALL_HANDLERDIR)
write_basic_package_version_file(
  ${CMAKE_BINARY_DIR}/pxlgif-config-version.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/pxlgif-config.cmake
  ${CMAKE_BINARY_DIR}/pxlgif-config-version.cmake
  DESTINATION ${PXL_INSTALL_CMAKEDIR})

# pkg-config file. prefix is derived from the file's own location
# (${pcfiledir}), so it stays right whatever prefix the tree is installed to.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(PXL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _pxl_pc_up "/p/${PXL_INSTALL_PKGCONFIGDIR}" "/p")
  string(REGEX REPLACE "/$" "" _pxl_pc_up "${_pxl_pc_up}")
  set(PXL_PC_PREFIX "\${pcfiledir}/${_pxl_pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/pxlhost.pc.in ${CMAKE_BINARY_DIR}/pxlhost.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/gifwriter.pc.in ${CMAKE_BINARY_DIR}/gifwriter.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pxlhost.pc ${CMAKE_BINARY_DIR}/gifwriter.pc
  DESTINATION ${PXL_INSTALL_PKGCONFIGDIR})

# The install test: installs this build tree into a scratch prefix and builds
# and runs the example against it, with CMake and with pkg-config.
if(PXL_BUILD_TESTS)
  add_test(NAME install
    COMMAND sh ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh
            ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
  set_tests_properties(install PROPERTIES
    LABELS install
    TIMEOUT 600
    ENVIRONMENT "PXL_LIBDIR=${CMAKE_INSTALL_LIBDIR};PXL_VERSION=${PROJECT_VERSION};PXL_HAVE_TOOL=$<IF:$<TARGET_EXISTS:pxl>,1,0>;PXL_SANITIZE=${PXL_SANITIZE};CMAKE_GENERATOR=${CMAKE_GENERATOR}")
endif()

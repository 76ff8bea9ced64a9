# Installation, as a system package installs it.
#
#   cmake --install BUILD --prefix P       (DESTDIR=STAGE too)
#
# puts under P:
#   bin/              updater, zonelist, eventsetting, disktune (each finds
#                     the libraries in ../lib, whatever P is)
#   lib/              libvexa.so.1 (the core library; libvexa.so and the
#                     static libvexa.a for building against it), libvexasdk.so.1
#   lib/pkgconfig/    vexa.pc, vexasdk.pc
#   include/          vexa.h, vexa/*.h, vexasdk.h
#   share/icu/icudt72l/ (icudt72b on a big-endian host)
#                     the appliance's converter tables: the library looks in
#                     VEXA_ICU_DATA_DIR, "/usr/vexa/share/icu", so the
#                     appliance's prefix is /usr/vexa
#   share/man/man1, man8/  a page for each program
#
# Components: "runtime" (programs, shared libraries, converter tables, the
# programs' pages) and "development" (headers, pkg-config files, the link
# names, the static library). cmake/Package.cmake makes a Debian package of
# each, and one of the debug symbols of both.
include(GNUInstallDirs)
set(VEXA_INSTALL_LIBDIR lib)

# The shared libraries carry a soname: programs built against this version
# run with any 1.x.
foreach(lib vexa vexasdk)
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION}.0 SOVERSION ${PROJECT_VERSION_MAJOR})
endforeach()

set(vexa_programs updater zonelist eventsetting disktune)
foreach(target ${vexa_programs} vexasdk)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${VEXA_INSTALL_LIBDIR}")
endforeach()

install(TARGETS ${vexa_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(TARGETS vexa vexasdk
        LIBRARY DESTINATION ${VEXA_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(TARGETS vexa_static ARCHIVE DESTINATION ${VEXA_INSTALL_LIBDIR} COMPONENT development)

install(FILES ${PROJECT_SOURCE_DIR}/sdk/include/vexa.h ${PROJECT_SOURCE_DIR}/platform/vexasdk/include/vexasdk.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sdk/include/vexa DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        COMPONENT development FILES_MATCHING PATTERN "*.h")

# The converter tables, in the directory named after the host's byte order
# as ICU looks for it.
install(DIRECTORY ${VEXA_ICU_CNV_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icu
        COMPONENT runtime FILES_MATCHING PATTERN "*.cnv")

# pkg-config files, made when configuring: they find the prefix from their
# own folder (${pcfiledir}), so one file serves every prefix and the
# installation writes nothing into the build tree.
foreach(pc vexa vexasdk)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pkgconfig/${pc}.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${VEXA_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()

# Manual pages, roff sources in man/.
foreach(page updater.8 zonelist.1 eventsetting.8 disktune.8)
  string(REGEX REPLACE ".*\\." "" section ${page})
  install(FILES ${PROJECT_SOURCE_DIR}/man/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT runtime)
endforeach()
# boardsim(1) is not installed: boardsim runs from the build tree (it names
# the tree's fake kernel and programs), and its page is read from man/.

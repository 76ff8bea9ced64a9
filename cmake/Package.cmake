# The Debian packages (cpack -G DEB in the build directory), everything
# under the appliance's prefix, /usr/vexa, where the library looks for its
# converter tables:
#   vexa          the programs, the shared libraries, the converter tables
#                 and the programs' manual pages (component "runtime")
#   vexa-dev      the headers, the link names libvexa.so and libvexasdk.so,
#                 the static libvexa.a and the pkg-config files ("development")
#   vexa-dbgsym   the debug symbols of vexa's programs and libraries, by
#                 build id under /usr/lib/debug (a .ddeb)
# The files of vexa are stripped (the debug symbols go to vexa-dbgsym), the
# static library keeps its symbols without the debug sections, as Debian
# ships static libraries. Each package has its copyright and changelog in
# /usr/share/doc/<package> (packaging/, added by packaging/debian_docs.cmake
# to the staged files, and by packaging/debian_dbgsym.cmake to vexa-dbgsym). scripts/test-install.sh checks them with lintian;
# doc/install.md names each warning that remains and why.
set(VEXA_MAINTAINER "Vexa system developers <maintainers@users.noreply.c-seed-66c9f365.example>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "Vexa")
set(CPACK_PACKAGE_CONTACT "${VEXA_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr/vexa)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_GENERATOR DEB)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvexa and libvexasdk are in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/sdk ${PROJECT_BINARY_DIR}/platform/vexasdk)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME vexa)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "system programs and core library of the Vexa storage appliance
The one-shot programs of the Vexa network storage appliance and the
libraries they share, installed under the appliance's prefix /usr/vexa:
 - updater: installs a firmware update package, with backup, verification
   and rollback of the flash partitions;
 - zonelist: lists AppleTalk zones in the host's character set;
 - eventsetting: the CGI handler of the e-mail notification settings;
 - disktune: applies the storage performance tuning to the data arrays.
.
The core system library (libvexa) and the maker's library (libvexasdk) come
with the appliance's code page converter tables.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME vexa-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "vexa (= ${PROJECT_VERSION}), libicu-dev, nettle-dev, libdb5.3-dev, libcrypt-dev")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "development files of the Vexa appliance's system libraries
The headers, the link names, the static core library and the pkg-config
files (vexa, vexasdk) for building programs against libvexa, the core
system library of the Vexa network storage appliance, and libvexasdk, the
maker's library. Installed under the appliance's prefix /usr/vexa:
 PKG_CONFIG_PATH=/usr/vexa/lib/pkgconfig pkg-config --cflags --libs vexa")

# Copyright and changelog of each package, and the static library without
# its debug sections, in the staged files before they are packed.
set(CPACK_VEXA_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian_docs.cmake)
# The debug symbols package completed the same way once it is made.
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian_dbgsym.cmake)
include(CPack)

# The Debian package of the programs and the library (cpack -G DEB in the
# build directory): everything `cmake --install` puts under the appliance's
# prefix, /usr/vexa, where the library looks for its converter tables. The
# dependencies on Debian's libraries come from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME vexa)
set(CPACK_PACKAGE_VENDOR "Vexa")
set(CPACK_PACKAGE_CONTACT "Vexa system developers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vexa appliance system programs and core library")
set(CPACK_PACKAGE_DESCRIPTION "The firmware updater, the AppleTalk zone lister, the notification settings
CGI handler and the disk tuning command of the Vexa network storage appliance,
with the core system library (libvexa) and the maker's library (libvexasdk),
their headers, pkg-config files and converter tables.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr/vexa)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libvexa and libvexasdk are in the package itself.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/sdk ${PROJECT_BINARY_DIR}/platform/vexasdk)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)

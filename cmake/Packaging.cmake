# Installation and the Debian package. "cpack -G DEB" in a build folder makes
# relvane_VERSION_ARCH.deb with both programs, their desktop entries, icons
# and manual pages, the relvane@.service unit with an example instance, and
# the README, licence and changelog.
#
# Paths follow Debian's: programs in /usr/bin, data in /usr/share, settings in
# /etc (absolute, whatever the prefix), the unit where systemd's package puts
# units.

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/PackagingWindows.cmake)
  return()
endif()

include(GNUInstallDirs)

set(RELVANE_PACKAGE_MAINTAINER "Relvane developers <relvane@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_get_variable(RELVANE_SYSTEMD_UNIT_DIR systemd systemdsystemunitdir)
endif()
if(NOT RELVANE_SYSTEMD_UNIT_DIR)
  set(RELVANE_SYSTEMD_UNIT_DIR /lib/systemd/system)
endif()

set(packaging ${PROJECT_SOURCE_DIR}/packaging)
set(generated ${PROJECT_BINARY_DIR}/packaging)

# Manual pages carry the project's version; Debian wants them, the README and
# the changelog compressed with gzip -9n (no name, no time: reproducible).
configure_file(${packaging}/man/relvane.1.in ${generated}/relvane.1 @ONLY)
configure_file(${packaging}/man/relvanerc.1.in ${generated}/relvanerc.1 @ONLY)

# The copyright file holds the licence text of LICENSE in Debian's layout:
# continuation lines indented by one blank, empty lines as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(REGEX REPLACE "^[^\n]*\n\nCopyright[^\n]*\n\n" "" licence "${licence}")
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence "${licence}")
set(RELVANE_LICENSE_TEXT " ${licence}")
configure_file(${packaging}/debian/copyright.in ${generated}/copyright @ONLY)

set(compressed "")
foreach(source IN ITEMS ${generated}/relvane.1 ${generated}/relvanerc.1
                        ${packaging}/debian/changelog ${PROJECT_SOURCE_DIR}/README.md)
  get_filename_component(name ${source} NAME)
  add_custom_command(OUTPUT ${generated}/${name}.gz
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" gzip ${source} ${generated}/${name}.gz
    DEPENDS ${source} VERBATIM)
  list(APPEND compressed ${generated}/${name}.gz)
endforeach()
add_custom_target(relvane_package_files ALL DEPENDS ${compressed})

if(RELVANE_BUILD_GUI)
  install(TARGETS relvane relvanerc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${packaging}/relvane.desktop ${packaging}/relvanerc.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${packaging}/icons/relvane.svg ${packaging}/icons/relvanerc.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${generated}/relvane.1.gz ${generated}/relvanerc.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging}/relvane@.service DESTINATION ${RELVANE_SYSTEMD_UNIT_DIR})
install(FILES ${packaging}/relvane.ini DESTINATION /etc/relvane/example)
install(FILES ${generated}/README.md.gz ${generated}/copyright ${generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/relvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME relvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${RELVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "relay for Quake and QuakeWorld games, with its remote client")
set(CPACK_PACKAGE_DESCRIPTION
"Relvane stands between game clients and one game server: it forwards every
client datagram to the server and every reply back, hands each accepted game
connection to an endpoint of its own, and rewrites the replies that name the
server so that they name the relay. Its window shows the target server, the
live connections and the log; headless, as the systemd unit relvane@.service
runs it, the log goes to the journal.

relvanerc asks a running relay which server it forwards to, or gives it a new
one, from its window or the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs need, with their versions, come from the
# binaries themselves (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window is laid out for Arial; Liberation Sans has its metrics.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-liberation2 | fonts-liberation")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${packaging}/debian/conffiles ${packaging}/debian/postinst
    ${packaging}/debian/prerm ${packaging}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

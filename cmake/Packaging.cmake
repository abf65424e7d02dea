# The Debian package "orvane-remote": the agent, its prompt program and the
# service in ORVANE_AGENT_INSTALL_DIR, the viewer and its desktop entry under
# /usr, the service's systemd unit. The relay server is a program for a
# server and is not in it.
#
#   cpack --config build/CPackConfig.cmake -G DEB   (writes build/package/)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane-remote)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Orvane Remote developers")
set(CPACK_PACKAGE_CONTACT "Orvane Remote developers <dev@orvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote desktop: see and control another computer over the network")
set(CPACK_PACKAGE_DESCRIPTION
"Orvane Remote streams the desktop of this computer to viewers on the LAN or
through a relay, and lets them control it after the person at the screen
accepts, or with an unattended-access password.

The package holds the viewer (orvane-viewer), the agent with its prompt
program in /opt/orvane-remote, and a systemd service that keeps the agent
running on the active console display.")
set(CPACK_PACKAGE_DIRECTORY ${ORVANE_PACKAGE_DIR})
# Relative install destinations land under /usr; the agent's folder and the
# unit are absolute.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps (dpkg-dev) turns the libraries the programs link into Depends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The viewer's "Set password..." writes into the agent's folder through pkexec.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkexec | policykit-1")
# The scripts enable, start and stop the service where systemd runs; a
# purge removes /opt/orvane-remote (the folder the viewer looks in as well).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/postinst
  ${CMAKE_CURRENT_LIST_DIR}/debian/prerm
  ${CMAKE_CURRENT_LIST_DIR}/debian/postrm)
# Maintainer scripts 0755 and the rest 0644, whatever the checkout's modes.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

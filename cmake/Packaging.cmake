# Installation and the Debian package.
#
# cmake --install puts the programs in bin/ (each program's own
# CMakeLists.txt says so), the manual pages in man1/ and man5/
# (man/CMakeLists.txt), and the licence, the README and the description of
# the platform under the programs (doc/platform.md) in the package's doc
# directory, the monitoring pack in share/zezur-tools/monitoring;
# tests/docs/installcheck checks the lot. cpack turns the same
# tree into zezur-tools_VERSION_ARCH.deb, whose library dependencies
# dpkg-shlibdeps works out from the binaries. Its postinst grants the
# programs declared NET_RAW (cmake/Programs.cmake) CAP_NET_RAW for IPX on
# Ethernet (cmake/debian/postinst.in).

set(ZEZUR_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/zezur-tools)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
        DESTINATION ${ZEZUR_DOCDIR} RENAME copyright)
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/README.md
              ${CMAKE_CURRENT_SOURCE_DIR}/doc/platform.md
        DESTINATION ${ZEZUR_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zezur-tools)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The ZE-ZUR tools authors")
set(CPACK_PACKAGE_CONTACT "ZE-ZUR tools maintainers <maintainers@zezur-tools.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "manage ZE-ZUR print server boxes over IPX")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS dosbox)
# setcap, with which the postinst grants the capability.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS libcap2-bin)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
get_property(zezur_net_raw GLOBAL PROPERTY ZEZUR_NET_RAW_PROGRAMS)
list(JOIN zezur_net_raw " " ZEZUR_CAP_PROGRAMS)
set(ZEZUR_BINDIR ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR})
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/postinst.in
               ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst @ONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/postinst)
# CPack puts the summary first and indents these lines itself; it turns
# the empty line into the " ." of deb-control(5). The programs granted the
# capability are named as their declarations say.
list(POP_BACK zezur_net_raw zezur_net_raw_last)
list(JOIN zezur_net_raw ", " zezur_net_raw_text)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Five command-line programs with which a NetWare administrator manages
ZE-ZUR network print server boxes over IPX, on Ethernet or in UDP:
vspcon, the interactive configuration console; qnstat, a box's status;
qnping, whether a box answers at an IPX address; qnq, a box's print
state and job list; qnlist, every box in the bindery with its ports.

And zezur-find, which finds the boxes of a network that has no NetWare
file server by asking them all at once, and writes their bindery lines;
zezur-config, which writes a fleet's settings as a text file for version
control, compares the boxes with it and puts it back; zezur-exporter,
which serves the boxes' state as Prometheus metrics; and zezur-sim, an
emulator of ZE-ZUR boxes for trying the programs and testing them.

The programs reach boxes directly or through an IPX tunnelling server
such as DOSBox's, or on a LAN in Ethernet frames of any of the four
NetWare frame types, through IPX routers found by RIP. For Ethernet,
these are granted the capability cap_net_raw when setcap is installed:
${zezur_net_raw_text} and ${zezur_net_raw_last}.")

# zezur-exporter's service and monitoring pack, in a paragraph of their own.
string(APPEND CPACK_DEBIAN_PACKAGE_DESCRIPTION "

zezur-exporter polls every box of the bindery for Prometheus at
/metrics, asks one box at /probe and lists the boxes for service
discovery; it ships as the systemd service zezur-exporter, disabled
until enabled. Its monitoring pack, in /usr/share/zezur-tools/monitoring,
holds alerting and recording rules with their promtool tests and a
Grafana dashboard.")

# zezur-config-backup.service commits the fleet's settings to git.
string(APPEND CPACK_DEBIAN_PACKAGE_RECOMMENDS ", git")

# The box protocol's dissector (wireshark/) is of use with Wireshark or
# tshark.
string(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS ", wireshark | tshark")

# zezur-exporter: its settings file is the administrator's (a conffile);
# its unit ships disabled, for the administrator to enable.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/conffiles
               ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles COPYONLY)
list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian/conffiles)

# --- As Debian wants it: changelog ------------------------------------
#
# The hardening flags and the bash completion come with each program's
# declaration (cmake/Programs.cmake).

# A native package's changelog, compressed as the manual pages are.
set(zezur_changelog ${CMAKE_CURRENT_BINARY_DIR}/debian/changelog.gz)
add_custom_command(OUTPUT ${zezur_changelog}
  COMMAND ${GZIP} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog > ${zezur_changelog}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog)
add_custom_target(changelog ALL DEPENDS ${zezur_changelog})
install(FILES ${zezur_changelog} DESTINATION ${ZEZUR_DOCDIR})

# The monitoring pack: zezur-exporter's alerts and fleet rules with their
# promtool tests, and a Grafana dashboard, for the administrator to load.
set(ZEZUR_MONITORING zezur-alerts.yml zezur-recording.yml zezur-rules.test.yml
    zezur-dashboard.json)
list(TRANSFORM ZEZUR_MONITORING PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/monitoring/
     OUTPUT_VARIABLE zezur_monitoring_files)
install(FILES ${zezur_monitoring_files}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zezur-tools/monitoring)

include(CPack)

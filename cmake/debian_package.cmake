# `cpack -G DEB` in the build folder: a Debian package of what `cmake --install` puts in place
# (both programs, the desktop entry and icon, the manual page gzipped, the completions), under /usr, its
# programs stripped, its dependencies named by dpkg-shlibdeps from the libraries they link.
set(TESSALY_PACKAGE_MAINTAINER "Brennick <packages@brennick.example>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VENDOR Brennick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "check a downloaded file against a web server's copy and mend it in place")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "Tessaly compares byte-range probes of a file on a web server with the same bytes of the local\n"
  "copy, and fetches again only the stretches that differ, writing them over the copy in place.\n"
  "tessaly-cli does it from a terminal or a script: check, repair, and mend from what the server\n"
  "publishes (zsync control files, metalinks, SHA-256s), from several mirrors, to a new version\n"
  "in place, for one file or a folder of them; publish writes that metadata beside a server's\n"
  "files. tessaly is a small window for the check and the repair.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSALY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# https servers are checked against the system's authorities.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
# One package of every install rule, but with the gzipped manual page in place of the plain one
# (data/CMakeLists.txt): the rules without a component of their own are "Unspecified".
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian_manual_page)
include(CPack)

# `cpack -G DEB` in the build folder: a Debian package of what `cmake --install` puts in place
# (both programs, the desktop entry and icon, the manual page, the completions), under /usr, its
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
  "tessaly-cli does it from a terminal or a script (check, repair, mend with a zsync control\n"
  "file or a SHA-256); tessaly is a small window for the same check and repair.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSALY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# https servers are checked against the system's authorities.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
include(CPack)

# The Debian package (scripts/package runs CPack): the window program, its
# desktop entry, icons and AppStream metainfo, the copyright and changelog;
# the dev host stays out. Dependencies come from dpkg-shlibdeps.
# Included by the window program's CMakeLists.txt.
include(GNUInstallDirs)

set(LARKSPUR_REPOSITORY_URL "https://github.com/larkspur-app/larkspur" CACHE STRING
    "The source repository's address (AppStream links, screenshots, copyright)")
set(LARKSPUR_MAINTAINER_EMAIL "maintainers@larkspur.app" CACHE STRING "The package maintainer's address")
string(TIMESTAMP LARKSPUR_RELEASE_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP LARKSPUR_RELEASE_DATE_RFC2822 "%a, %d %b %Y 00:00:00 +0000" UTC)

set(_pkg ${CMAKE_BINARY_DIR}/packaging)
configure_file(${CMAKE_SOURCE_DIR}/packaging/app.larkspur.metainfo.xml.in ${_pkg}/app.larkspur.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright ${_pkg}/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${_pkg}/changelog @ONLY)
execute_process(COMMAND gzip -9nc ${_pkg}/changelog OUTPUT_FILE ${_pkg}/changelog.gz)
configure_file(${CMAKE_SOURCE_DIR}/packaging/larkspur.1.in ${_pkg}/larkspur.1 @ONLY)
execute_process(COMMAND gzip -9nc ${_pkg}/larkspur.1 OUTPUT_FILE ${_pkg}/larkspur.1.gz)

install(FILES ${_pkg}/app.larkspur.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/larkspur)
install(FILES ${_pkg}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/larkspur)
install(FILES ${_pkg}/larkspur.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME larkspur)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Larkspur developers")
set(CPACK_PACKAGE_CONTACT "The Larkspur developers <${LARKSPUR_MAINTAINER_EMAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keep music and videos from YouTube")
# The summary above is the synopsis; this is the long description under it.
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Paste a link, search by text or open a playlist, and download each video\n"
    "as mp3, m4a, opus or mp4 into a folder you pick, with live progress,\n"
    "cancel and retry. Larkspur drives yt-dlp and installs, verifies and\n"
    "updates yt-dlp, deno and ffmpeg itself when the system has none.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LARKSPUR_REPOSITORY_URL})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "yt-dlp, ffmpeg")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)

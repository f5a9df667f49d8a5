# What `cmake --install` puts on a Linux system, and the Debian package CPack makes of it.
#
# The program finds its modules (tarn-window.so, tarn-http.so) in its own folder, so the three
# live together in a private folder; the command `tarn` on the PATH is a link to the program there
# (the program's folder is taken from /proc/self/exe, which resolves the link).
include(GNUInstallDirs)

set(tarn_private_dir ${CMAKE_INSTALL_LIBEXECDIR}/tarn)
install(TARGETS tarn RUNTIME DESTINATION ${tarn_private_dir})
install(TARGETS tarn_window tarn_http LIBRARY DESTINATION ${tarn_private_dir})

file(RELATIVE_PATH tarn_link_target ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
     ${CMAKE_INSTALL_PREFIX}/${tarn_private_dir}/tarn)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install)
file(CREATE_LINK ${tarn_link_target} ${PROJECT_BINARY_DIR}/install/tarn SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/install/tarn DESTINATION ${CMAKE_INSTALL_BINDIR})

# The desktop entry opens a .tarn file with the program; the MIME type gives such files their
# name and icon in the file manager. Debian's shared-mime-info and desktop-file-utils refresh
# their caches by triggers on these folders, so the package needs no scripts of its own.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tarn.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tarn-mime.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages RENAME tarn.xml)
install(FILES ${PROJECT_SOURCE_DIR}/ui/assets/logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME tarn.svg)
install(FILES ${PROJECT_SOURCE_DIR}/ui/assets/logo.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/mimetypes
        RENAME application-x-tarn.svg)

# The manual page, gzipped as Debian installs them (-n: no name or time stamp, so that two builds
# give the same bytes), with the program's version in its footer.
set(tarn_man_source ${PROJECT_SOURCE_DIR}/packaging/linux/tarn.1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${tarn_man_source})
file(READ ${tarn_man_source} tarn_man_text)
string(REGEX REPLACE "(\n\\.TH [^\n]*)\"tarn\"" "\\1\"tarn ${PROJECT_VERSION}\"" tarn_man_text
                     "${tarn_man_text}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/install/tarn.1 CONTENT "${tarn_man_text}" @ONLY)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/install/tarn.1.gz
                   COMMAND gzip -9nkf tarn.1
                   WORKING_DIRECTORY ${PROJECT_BINARY_DIR}/install
                   DEPENDS ${PROJECT_BINARY_DIR}/install/tarn.1
                   VERBATIM)
add_custom_target(tarn_man_page ALL DEPENDS ${PROJECT_BINARY_DIR}/install/tarn.1.gz)
install(FILES ${PROJECT_BINARY_DIR}/install/tarn.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# bash-completion loads a command's completion from here the first time it is completed.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/tarn.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME tarn)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarn)
set(CPACK_PACKAGE_VENDOR "${tarn_publisher}")
set(CPACK_PACKAGE_CONTACT "${tarn_publisher} <support@tallpine.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "carries a SketchUp user's environment from one version or machine to another")
# The package's long description (Debian asks for one below the summary line, in lines of at
# most 80 characters as shown).
set(CPACK_PACKAGE_DESCRIPTION
    "tarn packs the chosen parts of a SketchUp user's environment (the Ruby
extensions in Plugins without SketchUp's own, keyboard shortcuts and
preferences, the default template, templates and styles) into one .tarn
archive, a ZIP file with a JSON manifest, and restores such an archive onto
another installed SketchUp version (on Linux, under Wine): a safety backup
first, and every folder put back if a step fails. It has a window, and verbs
such as tarn backup and tarn restore for scripts.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries' package names come from dpkg-shlibdeps, over the program and its modules; it
# cannot see libzip, which the program opens itself on first use (the on-demand shim), nor
# libcrypto, which it opens for its digests.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libzip4 (>= 1.7.3), libssl3")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "shared-mime-info, desktop-file-utils, xdg-utils")
include(CPack)
# For the package test (tests/packaging/deb_package.sh), which makes the package from it.
set(TARN_CPACK_CONFIG ${PROJECT_BINARY_DIR}/CPackConfig.cmake)

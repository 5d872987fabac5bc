# Install rules and the installer build: a Debian package and a portable archive (CPack DEB
# and TGZ) with the same layout under /usr (the archive under one top folder):
#   lib/halvanth-desktop/halvanth-desktop      the executable
#   lib/halvanth-desktop/binaries/halvanth     the core executable, when one is placed there
#   bin/halvanth-desktop                       a link to the executable
#   share/applications/<app id>.desktop        menu entry and "halvanth" scheme handler
#   share/icons/hicolor/<size>/apps/<app id>.png
#   share/metainfo/<app id>.metainfo.xml
#   share/doc/halvanth-desktop/{copyright,changelog.gz}
# The archive also carries lib/halvanth-desktop/install-desktop-entry, which registers a copy
# that lives in the user's home.
include(GNUInstallDirs)

set(HALVANTH_PACKAGE_NAME "halvanth-desktop")
set(HALVANTH_PACKAGE_MAINTAINER "Halvanth maintainers <maintainers@halvanth.example>" CACHE STRING
    "Maintainer of the installer packages (name and address)")
set(HALVANTH_PACKAGE_VENDOR "Halvanth" CACHE STRING "Vendor named by the installer packages")
set(HALVANTH_PACKAGE_SUMMARY "Halvanth for desktop")
# The release date the metainfo and the changelog carry: the build's, or a fixed one for
# reproducible packages.
if(NOT HALVANTH_RELEASE_DATE)
  string(TIMESTAMP HALVANTH_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
string(TIMESTAMP HALVANTH_RELEASE_DATE_RFC2822 "%a, %d %b %Y 00:00:00 +0000" UTC)

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${HALVANTH_PACKAGE_NAME})
set(generated ${CMAKE_BINARY_DIR}/package)

configure_file(${CMAKE_SOURCE_DIR}/config/app.metainfo.xml.in
               ${generated}/${HALVANTH_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/package/changelog.in ${generated}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/package/install-desktop-entry
               ${generated}/install-desktop-entry @ONLY)
# gzip -n: no name or time stamp inside, so the package is reproducible.
add_custom_command(OUTPUT ${generated}/changelog.gz
  COMMAND gzip -9nc ${generated}/changelog > ${generated}/changelog.gz
  DEPENDS ${generated}/changelog VERBATIM)
add_custom_target(halvanth_package_files ALL DEPENDS ${generated}/changelog.gz)

# GNUInstallDirs would give lib/x86_64-linux-gnu under /usr; the program's own folder is
# plain lib/.
set(app_dir lib/${HALVANTH_PACKAGE_NAME})
install(TARGETS halvanth-desktop RUNTIME DESTINATION ${app_dir} COMPONENT app)
if(EXISTS ${CMAKE_SOURCE_DIR}/binaries/halvanth)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/binaries/halvanth DESTINATION ${app_dir}/binaries COMPONENT app)
endif()
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${app_dir}/halvanth-desktop
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/halvanth-desktop\" SYMBOLIC)
" COMPONENT app)
install(FILES ${HALVANTH_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
foreach(icon "32x32;32x32" "128x128;128x128" "128x128@2x;256x256")
  list(GET icon 0 source)
  list(GET icon 1 size)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/${source}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps
          RENAME ${HALVANTH_APP_ID}.png COMPONENT app)
endforeach()
install(FILES ${generated}/${HALVANTH_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
install(FILES ${CMAKE_SOURCE_DIR}/config/package/copyright ${generated}/changelog.gz
        DESTINATION ${doc_dir} COMPONENT app)
install(PROGRAMS ${generated}/install-desktop-entry DESTINATION ${app_dir} COMPONENT portable)

set(CPACK_PACKAGE_NAME ${HALVANTH_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR ${HALVANTH_PACKAGE_VENDOR})
set(CPACK_PACKAGE_CONTACT ${HALVANTH_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${HALVANTH_PACKAGE_SUMMARY})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/artifacts)
set(CPACK_PACKAGE_FILE_NAME ${HALVANTH_PACKAGE_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${HALVANTH_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The synopsis is the summary above; this is the extended description.
set(CPACK_PACKAGE_DESCRIPTION "The native desktop client of the Halvanth hosted AI workspace. It shows the
workspace in a window of its own and runs the service's tasks in a project
folder the user chooses, behind a safety filter and the user's approval, with
an audit log. It also manages the product's command-line program and keeps
the service's session in a loopback proxy of its own.")
# The Debian package's copy is updated by the package manager; the helper that registers a
# copy in the user's home belongs to the portable archive only.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/HalvanthCPackConfig.cmake)
include(CPack)

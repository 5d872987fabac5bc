# Install rules and the installer build: a Debian package and a portable archive (CPack DEB
# and TGZ) with the same layout under /usr (the archive under one top folder):
#   lib/halvanth-desktop/halvanth-desktop      the executable
#   lib/halvanth-desktop/binaries/halvanth     the core executable, when one is placed there
#   bin/halvanth-desktop                       a link to the executable
#   share/applications/<app id>.desktop        menu entry and "halvanth" scheme handler
#   share/icons/hicolor/<size>/apps/<app id>.png
#   share/metainfo/<app id>.metainfo.xml
#   share/man/man1/halvanth-desktop.1.gz
#   share/doc/halvanth-desktop/{copyright,changelog.gz}
# The archive's executable is a second link of the same program whose run path ($ORIGIN/lib)
# finds the libraries the archive carries in lib/halvanth-desktop/lib: those a stock desktop
# lacks. Beside it are install-desktop-entry, which registers a copy that lives in the user's
# home, and the table of the libraries it takes from the system. The package's executable has
# no run path: the package manager brings its libraries.
# Components: "app" (both), "system" (the package's executable), "portable" (the archive's).
include(GNUInstallDirs)

set(HALVANTH_PACKAGE_NAME "halvanth-desktop")
set(HALVANTH_PACKAGE_MAINTAINER "Halvanth maintainers <maintainers@halvanth.example>" CACHE STRING
    "Maintainer of the installer packages (name and address)")
set(HALVANTH_PACKAGE_VENDOR "Halvanth" CACHE STRING "Vendor named by the installer packages and the metainfo")
set(HALVANTH_PACKAGE_SUMMARY "Halvanth for desktop")
# The release date the metainfo and the changelog carry: the build's, or a fixed one for
# reproducible packages.
if(NOT HALVANTH_RELEASE_DATE)
  string(TIMESTAMP HALVANTH_RELEASE_DATE "%Y-%m-%d" UTC)
endif()
string(TIMESTAMP HALVANTH_RELEASE_DATE_RFC2822 "%a, %d %b %Y 00:00:00 +0000" UTC)
# The libraries the archive carries (by the start of their file names): Debian 12's GNOME and
# Xfce desktops do not install them, and of the three only re2 has a static library to link
# instead, so all three are carried alike.
set(HALVANTH_BUNDLED_LIBRARIES libre2.so. libspdlog.so. libfmt.so.)
list(LENGTH HALVANTH_BUNDLED_LIBRARIES bundled_count)
# The icon sizes the menu and the desktop look for, all made from icons/halvanth.png.
set(HALVANTH_ICON_SIZES 16 24 32 48 64 128 256)
string(JOIN " " HALVANTH_ICON_SIZES_TEXT ${HALVANTH_ICON_SIZES})

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${HALVANTH_PACKAGE_NAME})
set(generated ${CMAKE_BINARY_DIR}/package)

configure_file(${CMAKE_SOURCE_DIR}/config/app.metainfo.xml.in
               ${generated}/${HALVANTH_APP_ID}.metainfo.xml @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/package/changelog.in ${generated}/changelog @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/package/halvanth-desktop.1.in ${generated}/halvanth-desktop.1 @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/config/package/install-desktop-entry
               ${generated}/install-desktop-entry @ONLY)
# gzip -n: no name or time stamp inside, so the package is reproducible.
set(package_files)
foreach(page changelog halvanth-desktop.1)
  add_custom_command(OUTPUT ${generated}/${page}.gz
    COMMAND gzip -9nc ${generated}/${page} > ${generated}/${page}.gz
    DEPENDS ${generated}/${page} VERBATIM)
  list(APPEND package_files ${generated}/${page}.gz)
endforeach()
find_program(HALVANTH_CONVERT convert)
foreach(size ${HALVANTH_ICON_SIZES})
  # -strip: no time stamps inside, so the package is reproducible.
  add_custom_command(OUTPUT ${generated}/icons/${size}.png
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons
    COMMAND ${HALVANTH_CONVERT} ${CMAKE_SOURCE_DIR}/icons/halvanth.png -resize ${size}x${size} -strip
            PNG32:${generated}/icons/${size}.png
    DEPENDS ${CMAKE_SOURCE_DIR}/icons/halvanth.png VERBATIM)
  list(APPEND package_files ${generated}/icons/${size}.png)
endforeach()
add_custom_target(halvanth_package_files DEPENDS ${package_files})

# The archive's executable: the same objects linked again with its run path.
add_executable(halvanth-desktop-portable EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/src/shell/main.cc)
target_link_libraries(halvanth-desktop-portable PRIVATE halvanth_shell)
# Its own file name: a second "halvanth-desktop" output would take over that target's name in
# the build tool. The archive holds it as halvanth-desktop.
set_target_properties(halvanth-desktop-portable PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/portable
  BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "\$ORIGIN/lib")
target_link_options(halvanth-desktop-portable PRIVATE -Wl,--enable-new-dtags)

# GNUInstallDirs would give lib/x86_64-linux-gnu under /usr; the program's own folder is
# plain lib/.
set(app_dir lib/${HALVANTH_PACKAGE_NAME})
install(TARGETS halvanth-desktop RUNTIME DESTINATION ${app_dir} COMPONENT system)
install(TARGETS halvanth-desktop-portable RUNTIME DESTINATION ${app_dir} COMPONENT portable)
install(CODE "
  file(RENAME \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${app_dir}/halvanth-desktop-portable\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${app_dir}/halvanth-desktop\")
" COMPONENT portable)
if(EXISTS ${CMAKE_SOURCE_DIR}/binaries/halvanth)
  install(PROGRAMS ${CMAKE_SOURCE_DIR}/binaries/halvanth DESTINATION ${app_dir}/binaries COMPONENT app)
endif()
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK ../${app_dir}/halvanth-desktop
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/halvanth-desktop\" SYMBOLIC)
" COMPONENT app)
install(FILES ${HALVANTH_DESKTOP_ENTRY} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT app)
foreach(size ${HALVANTH_ICON_SIZES})
  install(FILES ${generated}/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ${HALVANTH_APP_ID}.png COMPONENT app)
endforeach()
install(FILES ${generated}/${HALVANTH_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT app)
install(FILES ${generated}/halvanth-desktop.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT app)
install(FILES ${CMAKE_SOURCE_DIR}/config/package/copyright ${generated}/changelog.gz
        DESTINATION ${doc_dir} COMPONENT app)
install(PROGRAMS ${generated}/install-desktop-entry DESTINATION ${app_dir} COMPONENT portable)
install(FILES ${CMAKE_SOURCE_DIR}/config/package/system-libraries DESTINATION ${app_dir} COMPONENT portable)
# The carried libraries, found where the dynamic loader finds them for the executable and
# copied under their sonames (the files, not the links).
install(CODE "
  file(GET_RUNTIME_DEPENDENCIES
       EXECUTABLES \"${CMAKE_BINARY_DIR}/portable/halvanth-desktop-portable\"
       RESOLVED_DEPENDENCIES_VAR resolved UNRESOLVED_DEPENDENCIES_VAR unresolved)
  if(unresolved)
    message(FATAL_ERROR \"the portable executable needs libraries not found here: \${unresolved}\")
  endif()
  set(carried_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${app_dir}/lib\")
  file(MAKE_DIRECTORY \"\${carried_dir}\")
  set(carried 0)
  foreach(library \${resolved})
    get_filename_component(name \"\${library}\" NAME)
    foreach(prefix ${HALVANTH_BUNDLED_LIBRARIES})
      string(FIND \"\${name}\" \"\${prefix}\" at)
      if(at EQUAL 0)
        file(COPY_FILE \"\${library}\" \"\${carried_dir}/\${name}\")
        file(CHMOD \"\${carried_dir}/\${name}\" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        math(EXPR carried \"\${carried} + 1\")
      endif()
    endforeach()
  endforeach()
  list(LENGTH resolved found)
  if(NOT carried EQUAL ${bundled_count})
    message(FATAL_ERROR \"the archive carries \${carried} libraries instead of ${bundled_count} (of \${found} found)\")
  endif()
" COMPONENT portable)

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
set(CPACK_ARCHIVE_FILE_NAME ${CPACK_PACKAGE_FILE_NAME})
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
# Which components each generator packs: cmake/HalvanthCPackConfig.cmake.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/cmake/HalvanthCPackConfig.cmake)
include(CPack)

# Per-generator choices, read by CPack for each generator it runs: the Debian package is the
# common files and the executable without a run path (its copy is updated by installing a
# newer package and needs no helper to register it); the portable archive is the common
# files, the executable that finds its carried libraries, those libraries and the helper that
# registers a copy in the user's home.
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL app system)
elseif(CPACK_GENERATOR STREQUAL "TGZ")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  # One top folder, as the archive had before it was packed by components.
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_COMPONENTS_ALL app portable)
endif()

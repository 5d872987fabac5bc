# Per-generator choices, read by CPack for each generator it runs: the Debian package is the
# "app" component alone (its copy is updated by the package manager and needs no helper to
# register it), the portable archive adds the helper that registers a copy in the user's home.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL app)
endif()

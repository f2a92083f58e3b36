# Run at install time, from kit_install_configured() (cmake/InstallDirs.cmake), where
# CMAKE_INSTALL_PREFIX is the prefix really installed to.
#   in: kit_template, kit_output, kit_bindir, kit_libdir
foreach(kind bindir libdir)
  if(IS_ABSOLUTE "${kit_${kind}}")
    set(full "${kit_${kind}}")
  else()
    set(full "${CMAKE_INSTALL_PREFIX}/${kit_${kind}}")
  endif()
  string(TOUPPER ${kind} upper)
  set(KIT_INSTALL_FULL_${upper} "${full}")
endforeach()
configure_file("${kit_template}" "${kit_output}" @ONLY)

# Run at install time (from install(CODE)): the unit names cardemu by its absolute path
# under the prefix actually installed to, which `cmake --install --prefix` and cpack
# choose only then.
#   in: kit_unit_template, kit_unit_output, kit_bindir, CMAKE_INSTALL_PREFIX
if(IS_ABSOLUTE "${kit_bindir}")
  set(KIT_CARDEMU_PATH "${kit_bindir}/cardemu")
else()
  set(KIT_CARDEMU_PATH "${CMAKE_INSTALL_PREFIX}/${kit_bindir}/cardemu")
endif()
configure_file("${kit_unit_template}" "${kit_unit_output}" @ONLY)

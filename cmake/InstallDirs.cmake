# Install folders (GNUInstallDirs), set before any install() rule.

# pcscd reads reader entries from /etc/reader.conf.d only, whatever the prefix, and a
# package may not hold /usr/etc: configuration goes to /etc unless asked otherwise
# (-DCMAKE_INSTALL_SYSCONFDIR=etc keeps it under the prefix, for an install without root).
set(CMAKE_INSTALL_SYSCONFDIR /etc CACHE PATH "read-only single-machine data (etc)")
include(GNUInstallDirs)

# Folders made by an install get 755 whatever the umask, as a package needs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# kit_install_configured(TEMPLATE DESTINATION [PROGRAM] [RENAME NAME]): installs TEMPLATE (a
# program, executable, with PROGRAM) with
# @KIT_INSTALL_FULL_BINDIR@ and @KIT_INSTALL_FULL_LIBDIR@ replaced by the absolute folders
# under the prefix actually installed to, which `cmake --install --prefix` and cpack
# (/usr) choose only at install time.
function(kit_install_configured template destination)
  cmake_parse_arguments(PARSE_ARGV 2 arg "PROGRAM" "RENAME" "")
  get_filename_component(name ${template} NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  if(arg_RENAME)
    set(name ${arg_RENAME})
  endif()
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${template})
  get_filename_component(relative_dir "${relative}" DIRECTORY)
  set(output ${PROJECT_BINARY_DIR}/install-time/${relative_dir}/${name})
  install(CODE "
    set(kit_template \"${CMAKE_CURRENT_SOURCE_DIR}/${template}\")
    set(kit_output \"${output}\")
    set(kit_bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(kit_libdir \"${CMAKE_INSTALL_LIBDIR}\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/ConfigureAtInstall.cmake\")
  ")
  if(arg_PROGRAM)
    install(PROGRAMS ${output} DESTINATION ${destination})
  else()
    install(FILES ${output} DESTINATION ${destination})
  endif()
endfunction()

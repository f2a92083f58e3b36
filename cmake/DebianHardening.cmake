# The hardening flags Debian builds its packages with, as dpkg-buildflags gives them with
# hardening=+all (fortify, stack protector, relro, bindnow and what else this dpkg adds),
# so that the package made from any build folder carries them. The build type keeps its
# own optimisation and debug flags. Off without dpkg-buildflags, in a cross build, and
# with sanitizers (their interceptors and fortify's checked functions do not mix).
find_program(KIT_DPKG_BUILDFLAGS dpkg-buildflags)
set(kit_hardening_default OFF)
if(KIT_DPKG_BUILDFLAGS AND NOT CMAKE_CROSSCOMPILING AND NOT KIT_SANITIZE)
  set(kit_hardening_default ON)
endif()
option(KIT_DEBIAN_HARDENING "Build with Debian's hardening flags (dpkg-buildflags)" ${kit_hardening_default})

# kit_debian_flags(KIND OUT): dpkg-buildflags --get KIND as a list, without the flags the
# build type or the build folder decide.
function(kit_debian_flags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${KIT_DPKG_BUILDFLAGS} --get ${kind}
    OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed; configure with -DKIT_DEBIAN_HARDENING=OFF")
  endif()
  separate_arguments(flags UNIX_COMMAND "${text}")
  list(FILTER flags EXCLUDE REGEX "^-(g|O.*|ffile-prefix-map=.*|fdebug-prefix-map=.*)$")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

if(KIT_DEBIAN_HARDENING)
  kit_debian_flags(CPPFLAGS kit_cppflags)
  kit_debian_flags(CXXFLAGS kit_cxxflags)
  kit_debian_flags(LDFLAGS kit_ldflags)
  # Fortify works only where the compiler optimises; a Debug build would warn (an error
  # with KIT_WERROR).
  foreach(flag ${kit_cppflags})
    if(flag MATCHES "^-D_FORTIFY_SOURCE")
      add_compile_options($<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${flag}>)
    else()
      add_compile_options(${flag})
    endif()
  endforeach()
  add_compile_options(${kit_cxxflags})
  add_link_options(${kit_ldflags})
  message(STATUS "Debian hardening flags: ${kit_cppflags} ${kit_cxxflags} ${kit_ldflags}")
endif()

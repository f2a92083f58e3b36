# The one place where warning flags are chosen. Targets opt in with kit_warnings().
add_library(kit_warnings INTERFACE)
target_compile_options(kit_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Woverloaded-virtual
  -Wimplicit-fallthrough -Wformat=2)
# -Wnull-dereference is left out: at -O2 GCC 12 reports it inside the standard library's
# own stream headers, where nothing can be done about it.
if(KIT_WERROR)
  target_compile_options(kit_warnings INTERFACE -Werror)
endif()

function(kit_warnings target)
  target_link_libraries(${target} PRIVATE kit_warnings)
  target_compile_features(${target} PUBLIC cxx_std_20)
endfunction()

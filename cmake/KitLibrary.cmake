# Libraries whose headers only their users can include.
#
# Each library gets an include root of its own in the build tree, holding one symbolic
# link named like the library's folder: include_roots/netreader/netreader -> <source>/netreader.
# A target sees "netreader/console.h" only when it links netreader, so a module that
# includes a header of a library it does not link fails to compile, and the layering
# between the folders is the build's to keep, not the reviewer's.

set(KIT_INCLUDE_ROOTS ${PROJECT_BINARY_DIR}/include_roots)

# kit_include_root(TARGET FOLDER): makes FOLDER (relative to the source tree) includable as
# "FOLDER/name.h" by TARGET and by whatever links it.
function(kit_include_root target folder)
  set(root ${KIT_INCLUDE_ROOTS}/${target})
  set(link ${root}/${folder})
  get_filename_component(link_parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${link_parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${link} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# kit_library(NAME FOLDER folder [STATIC|SHARED|INTERFACE] sources...): a library of the
# kit with its include root and the kit's warnings. STATIC unless told.
function(kit_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "STATIC;SHARED;INTERFACE" "FOLDER" "")
  if(NOT arg_FOLDER)
    message(FATAL_ERROR "kit_library(${name}): FOLDER is required")
  endif()
  if(arg_INTERFACE)
    add_library(${name} INTERFACE ${arg_UNPARSED_ARGUMENTS})
  elseif(arg_SHARED)
    add_library(${name} SHARED ${arg_UNPARSED_ARGUMENTS})
  else()
    add_library(${name} STATIC ${arg_UNPARSED_ARGUMENTS})
  endif()
  kit_include_root(${name} ${arg_FOLDER})
  if(NOT arg_INTERFACE)
    kit_warnings(${name})
  endif()
endfunction()

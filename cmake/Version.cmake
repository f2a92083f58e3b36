# The kit's version lives only in the top-level project() call; code that prints it links
# kit_version and includes "kit_version.h".
configure_file(${CMAKE_CURRENT_LIST_DIR}/version.h.in ${PROJECT_BINARY_DIR}/generated/kit_version.h @ONLY)
add_library(kit_version INTERFACE)
target_include_directories(kit_version INTERFACE ${PROJECT_BINARY_DIR}/generated)

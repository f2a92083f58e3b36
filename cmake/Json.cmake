# nlohmann-json, header-only: the installed package natively. A cross build for Windows
# finds no package for its target, so it gets an include root holding only the library's
# own folder (never the build machine's whole /usr/include, whose C headers would shadow
# the target's).
find_package(nlohmann_json 3 QUIET CONFIG)
if(NOT TARGET nlohmann_json::nlohmann_json)
  find_path(KIT_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(kit_json_root ${PROJECT_BINARY_DIR}/json_include)
  file(MAKE_DIRECTORY ${kit_json_root})
  file(CREATE_LINK ${KIT_NLOHMANN_JSON_DIR}/nlohmann ${kit_json_root}/nlohmann SYMBOLIC)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${kit_json_root})
endif()

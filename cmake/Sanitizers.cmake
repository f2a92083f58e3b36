# Sanitizers apply to every target of the build, so libraries and tests agree on the runtime.
if(KIT_SANITIZE)
  # -O1 with line tables: the instrumented tests compile about three times faster than at
  # the build type's -O2 -g, still run at a useful speed, and every report keeps its lines.
  # (Compile options come after the build type's flags, so these win.)
  add_compile_options(-fsanitize=${KIT_SANITIZE} -fno-omit-frame-pointer -O1 -g1)
  add_link_options(-fsanitize=${KIT_SANITIZE})
  # At -O1 with the sanitizers' instrumentation, GCC 12 reports maybe-uninitialized inside
  # libstdc++'s own <regex> (an std::function it moves); the normal build keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  if(KIT_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

# Sanitizers apply to every target of the build, so libraries and tests agree on the runtime.
if(KIT_SANITIZE)
  add_compile_options(-fsanitize=${KIT_SANITIZE} -fno-omit-frame-pointer -g)
  add_link_options(-fsanitize=${KIT_SANITIZE})
  if(KIT_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

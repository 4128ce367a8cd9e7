# Warnings, hardening and sanitizer flags shared by every target.
add_compile_options(-Wall -Wextra)

if(KESTAVO_SANITIZE)
  add_compile_options(-fsanitize=${KESTAVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KESTAVO_SANITIZE})
else()
  # Daemon hardening; fortify needs optimisation and fights the sanitizers.
  add_compile_options(-fstack-protector-strong $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro,-z,now -pie)
endif()

if(KESTAVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTAVO_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fuzzers)  # every fuzz target; scripts/test builds and runs them
endif()

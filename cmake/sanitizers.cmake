# Instrumented builds, each in a build folder of its own:
#   -DKLD_SANITIZE=address  AddressSanitizer with UndefinedBehaviorSanitizer
#   -DKLD_SANITIZE=thread   ThreadSanitizer
# A finding ends the program (-fno-sanitize-recover), so no test passes over
# one. With g++ the runtimes are linked statically: the end-to-end tests
# preload libfaketime into the service, and a shared ASan runtime refuses to
# start when another library comes before it.

set(KLD_SANITIZE "" CACHE STRING "Instrumented build: address (with undefined) or thread")
set_property(CACHE KLD_SANITIZE PROPERTY STRINGS "" address thread)

if(KLD_SANITIZE STREQUAL "")
  return()
endif()

set(kld_static_runtime)
if(KLD_SANITIZE STREQUAL "address")
  set(kld_sanitizers address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(kld_static_runtime -static-libasan -static-libubsan)
  endif()
elseif(KLD_SANITIZE STREQUAL "thread")
  set(kld_sanitizers thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(kld_static_runtime -static-libtsan)
  endif()
else()
  message(FATAL_ERROR "KLD_SANITIZE must be address or thread, not \"${KLD_SANITIZE}\"")
endif()

add_compile_options(-fsanitize=${kld_sanitizers} -fno-sanitize-recover=all
  -fno-omit-frame-pointer)
# g++ 12 warns "may be used uninitialized" inside libstdc++'s <regex> when the
# sanitizers' instrumentation changes what it inlines; the plain build, which
# sees the same code, stays free of warnings and keeps the check.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-maybe-uninitialized)
endif()
add_link_options(-fsanitize=${kld_sanitizers} ${kld_static_runtime})

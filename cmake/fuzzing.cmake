# The fuzz build (-DKLD_FUZZ=ON, in a build folder of its own, configured
# with CC=clang CXX=clang++): every layer is compiled with libFuzzer's
# coverage and AddressSanitizer with UndefinedBehaviorSanitizer, and the
# build holds the layers and the targets of tests/fuzz only.

option(KLD_FUZZ "Build the libFuzzer targets of tests/fuzz (clang) instead of the program and its tests" OFF)

if(NOT KLD_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The fuzz build needs clang: configure it with CC=clang CXX=clang++")
endif()
if(NOT KLD_SANITIZE STREQUAL "")
  message(FATAL_ERROR "The fuzz build brings its own sanitizers; leave KLD_SANITIZE empty")
endif()

add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
  -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)

# SPDX-License-Identifier: GPL-3.0-or-later
# libFuzzer targets for the parsers that take bytes from outside: the serial stream,
# the limit files and the limit box's text. Needs clang; scripts/fuzz builds and runs them.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "CLOCKTEST_FUZZ needs clang: configure with CXX=clang++")
endif()

set(CLOCKTEST_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                         -fno-omit-frame-pointer)
# The core is what is fuzzed, so it carries the coverage and sanitizer instrumentation too.
target_compile_options(clockcore PRIVATE ${CLOCKTEST_FUZZ_FLAGS})

foreach(target fuzz_frames fuzz_limit_record fuzz_text_to_float)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_link_libraries(${target} PRIVATE clockcore)
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
                                           -fno-omit-frame-pointer)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
endforeach()

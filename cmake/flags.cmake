# The one place where the compiler flags of the image's code live.
# Core code (image/, extract/, uefi/) is compiled with exactly this set for
# the target image and for the 32-bit host test libraries; the x86-64 builds
# of the byte-buffer parts (bench/, fuzz/) only swap the architecture flags.
# It is built for size, all but the hot path named below.

set(CORE_COMMON_FLAGS
  -std=c++20
  -Os                                  # the stub runs once: small beats fast
  -ffreestanding
  -fno-exceptions
  -fno-rtti
  -fno-stack-protector
  -fno-asynchronous-unwind-tables
  -fno-unwind-tables
  -fno-threadsafe-statics
  -fno-use-cxa-atexit
  -fno-tree-loop-distribute-patterns   # keep memset/memcpy loops from calling themselves
  -fno-strict-aliasing
  -mgeneral-regs-only                  # no x87, MMX or SSE state is touched
  -fpie
  -fvisibility=hidden -ffunction-sections -fdata-sections
  -include ${PROJECT_SOURCE_DIR}/image/hidden_symbols.h
  -Wall -Wextra -Wno-unused-parameter
)

# The hot path: the decoder runs over every byte of the payload, so it is
# built for speed. (GCC 12 also never finishes its i386 code at -Os.) Its
# code is not padded for alignment: the padding costs the image bytes and,
# where execution falls into an aligned loop, executed instructions.
set(CORE_SPEED_SOURCES ${PROJECT_SOURCE_DIR}/extract/lzma_decoder.cpp)
set(CORE_SPEED_FLAGS -O2 -fno-align-functions -fno-align-jumps -fno-align-loops -fno-align-labels)

set(CORE_ARCH32_FLAGS -m32 -march=i686 -mno-red-zone)
set(CORE_ARCH64_FLAGS -m64 -march=x86-64)

# core_flags(<target> <32|64>): apply the core flag set to a target.
function(core_flags target arch)
  if(arch STREQUAL "32")
    target_compile_options(${target} PRIVATE ${CORE_COMMON_FLAGS} ${CORE_ARCH32_FLAGS})
  else()
    target_compile_options(${target} PRIVATE ${CORE_COMMON_FLAGS} ${CORE_ARCH64_FLAGS})
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  get_target_property(sources ${target} SOURCES)
  foreach(source IN LISTS sources)
    if(source IN_LIST CORE_SPEED_SOURCES)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "${CORE_SPEED_FLAGS}")
    endif()
  endforeach()
endfunction()

# The decoder's fuzz build (clang, fuzz/): the same language rules with
# libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer instead of the
# freestanding target flags. Undefined behaviour stops the run like a crash,
# so that the fuzzer keeps the input that showed it.
set(CORE_FUZZ_FLAGS -std=c++20 -O1 -g -fno-exceptions -fno-rtti -fno-strict-aliasing
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)

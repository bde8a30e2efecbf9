# core32: the core compiled once with the core flags; linked into the target
# image (image/) and into the 32-bit unit tests (tests/).
add_library(core32 OBJECT ${CORE_SOURCES})
core_flags(core32 32)

# The target has no 64-bit division routines: the build fails when a core
# object would need one. (The image link can run the same script on core.elf.)
set(_division_stamp ${CMAKE_BINARY_DIR}/core32_division_check.stamp)
add_custom_command(OUTPUT ${_division_stamp}
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DFILES=$<JOIN:$<TARGET_OBJECTS:core32>,|>"
          -DSTAMP=${_division_stamp} -P ${PROJECT_SOURCE_DIR}/cmake/check_division_helpers.cmake
  DEPENDS $<TARGET_OBJECTS:core32> ${PROJECT_SOURCE_DIR}/cmake/check_division_helpers.cmake
  COMMENT "Checking core objects for 64-bit division helpers" VERBATIM)
add_custom_target(core32_division_check ALL DEPENDS ${_division_stamp})

if(CORE64_SOURCES)
  add_library(core64 STATIC ${CORE64_SOURCES})
  core_flags(core64 64)
endif()

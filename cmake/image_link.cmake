# How a protected-mode image and an image file are built, for the shipped
# image (image/) and for test images with other payloads (tests/image/).

# Target-only objects except the payload, which each image brings itself.
set(CORE_HW_SOURCES ${CORE_TARGET_ONLY_SOURCES})
list(FILTER CORE_HW_SOURCES EXCLUDE REGEX "/extract/hw/payload\\.S$")
if(NOT TARGET core_target)
  add_library(core_target OBJECT ${CORE_HW_SOURCES})
  core_flags(core_target 32)
endif()

set(PROTECTED_MODE_LD ${PROJECT_SOURCE_DIR}/image/protected_mode.ld)
set(PROTECTED_MODE_LINK_OPTIONS -m32 -nostdlib -static-pie
  -Wl,-T,${PROTECTED_MODE_LD} -Wl,--no-dynamic-linker -Wl,-z,norelro -Wl,-z,text
  -Wl,-z,noexecstack -Wl,--hash-style=sysv -Wl,--build-id=none -Wl,--orphan-handling=error -Wl,--gc-sections)

# protected_mode_image(<target> <output.elf> <payload.lzma> <payload target>):
# links the core, the target-only objects and the payload with the image's
# linker script; the link fails on anything needing run-time fixups.
function(protected_mode_image target output payload payload_target)
  get_filename_component(dir ${output} DIRECTORY)
  get_filename_component(file ${output} NAME)
  set(wrapper ${CMAKE_CURRENT_BINARY_DIR}/${target}_payload.S)
  file(WRITE ${wrapper}.new "#define PAYLOAD_FILE \"${payload}\"\n#include \"extract/hw/payload.S\"\n")
  file(COPY_FILE ${wrapper}.new ${wrapper} ONLY_IF_DIFFERENT)
  set_source_files_properties(${wrapper} PROPERTIES OBJECT_DEPENDS ${payload})
  add_library(${target}_payload OBJECT ${wrapper})
  core_flags(${target}_payload 32)
  add_dependencies(${target}_payload ${payload_target})

  add_executable(${target} $<TARGET_OBJECTS:core32> $<TARGET_OBJECTS:core_target>
                           $<TARGET_OBJECTS:${target}_payload>)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${file} SUFFIX "" LINKER_LANGUAGE CXX
    RUNTIME_OUTPUT_DIRECTORY ${dir} LINK_DEPENDS ${PROTECTED_MODE_LD})
  # Position independent with no dynamic linker: the link resolves every
  # reference relative to the image; the script's assertions and
  # check_link.py refuse anything left over.
  target_link_options(${target} PRIVATE ${PROTECTED_MODE_LINK_OPTIONS})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND python3 ${PROJECT_SOURCE_DIR}/image/check_link.py $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# payload_from_kernel(<target> <kernel.elf> <payload.lzma> [kernel target]).
function(payload_from_kernel target kernel payload)
  add_custom_command(OUTPUT ${payload}
    COMMAND mkpayload ${kernel} ${payload}
    DEPENDS mkpayload ${kernel} ${ARGN}
    VERBATIM)
  add_custom_target(${target} DEPENDS ${payload})
endfunction()

# boot_image_file(<target> <core target> <payload.lzma> <image>): mkimage.
function(boot_image_file target core payload image)
  add_custom_command(OUTPUT ${image}
    COMMAND mkimage $<TARGET_FILE:${core}> ${payload} ${image}
    DEPENDS mkimage ${core} ${payload}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${image})
endfunction()

# fixture_kernel(<output.elf> <source.S> [extra link options...]): links a small
# payload kernel at the payload link bases, keeping its relocation records.
function(fixture_kernel output source)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_C_COMPILER} -m32 -nostdlib -static -no-pie -Wa,--noexecstack
            -Wl,-T,${PROJECT_SOURCE_DIR}/tests/image/fixtures/kernel.ld -Wl,--build-id=none
            ${ARGN} -o ${output} ${source}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/tests/image/fixtures/kernel.ld
    VERBATIM)
endfunction()

# The example payload test reads the build's payload and a reference
# decoding of it made by xz, so that its expectation does not depend on our
# decoder.
if(TARGET payload_lzma AND TARGET example_payload_test)
  set(EXAMPLE_PAYLOAD ${CMAKE_BINARY_DIR}/payload/payload.lzma)
  set(EXAMPLE_REFERENCE ${CMAKE_CURRENT_BINARY_DIR}/example_payload.decoded)
  add_custom_command(OUTPUT ${EXAMPLE_REFERENCE}
    COMMAND sh -c "head -c -4 \"$0\" | xz --format=lzma -dc > \"$1\"" ${EXAMPLE_PAYLOAD} ${EXAMPLE_REFERENCE}
    DEPENDS ${EXAMPLE_PAYLOAD} payload_lzma
    VERBATIM)
  add_custom_target(example_payload_reference DEPENDS ${EXAMPLE_REFERENCE})
  add_dependencies(example_payload_test example_payload_reference)
  target_compile_definitions(example_payload_test PRIVATE
    EXAMPLE_PAYLOAD="${EXAMPLE_PAYLOAD}" EXAMPLE_REFERENCE="${EXAMPLE_REFERENCE}")
endif()

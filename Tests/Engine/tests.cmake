# The plain reference of the compressor rounds as written: no multiply and add fused into one, whatever the processor
# the tests are built for (the engine's own code is built the same way).
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/ReferenceTest.cpp PROPERTIES COMPILE_OPTIONS -ffp-contract=off)

# The engine's output over qb_render_hash's scenarios, bit for bit as kept in Tools/bench/render-hash.golden, with the
# per-sample code this processor takes and with the baseline code.
add_test(NAME engine.render_hash
    COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:qb_render_hash>
        -DGOLDEN=${CMAKE_SOURCE_DIR}/Tools/bench/render-hash.golden
        -P ${CMAKE_SOURCE_DIR}/Tools/bench/CheckRenderHash.cmake)
set_tests_properties(engine.render_hash PROPERTIES TIMEOUT 600)

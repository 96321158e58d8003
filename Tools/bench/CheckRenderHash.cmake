# Runs qb_render_hash twice (the code this processor takes, then the baseline code) and compares each scenario's hash
# with the one kept in render-hash.golden, so that a change of the engine's output, however small, fails a test.
#     cmake -DTOOL=<qb_render_hash> -DGOLDEN=<render-hash.golden> -P CheckRenderHash.cmake

# "hash  scenario" lines into two lists, in order; lines starting with # are comments.
function(read_hashes text names_out hashes_out)
    string(REPLACE "\n" ";" lines "${text}")
    set(names "")
    set(hashes "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^([0-9a-f]+)  (.+)$")
            list(APPEND hashes "${CMAKE_MATCH_1}")
            list(APPEND names "${CMAKE_MATCH_2}")
        endif()
    endforeach()
    set(${names_out} "${names}" PARENT_SCOPE)
    set(${hashes_out} "${hashes}" PARENT_SCOPE)
endfunction()

file(READ "${GOLDEN}" golden_text)
read_hashes("${golden_text}" golden_names golden_hashes)
list(LENGTH golden_names count)
if(count EQUAL 0)
    message(FATAL_ERROR "${GOLDEN} holds no hashes")
endif()

set(failures "")
foreach(mode IN ITEMS "" "--baseline")
    execute_process(COMMAND "${TOOL}" ${mode} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
    string(STRIP "${err}" err)
    message(STATUS "${err}")
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "qb_render_hash ${mode} failed (${rc}): ${err}")
    endif()
    read_hashes("${out}" names hashes)
    if(NOT names STREQUAL golden_names)
        message(FATAL_ERROR "qb_render_hash ${mode} renders other scenarios than ${GOLDEN} lists:\n${out}\n"
                            "If the scenarios were changed on purpose, write its output into the file anew.")
    endif()
    math(EXPR last "${count} - 1")
    foreach(k RANGE ${last})
        list(GET names ${k} name)
        list(GET hashes ${k} got)
        list(GET golden_hashes ${k} want)
        if(NOT got STREQUAL want)
            string(APPEND failures "  ${err}: \"${name}\" gives ${got}, kept ${want}\n")
        endif()
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "The engine's output is no longer what it was (qb_render_hash against ${GOLDEN}):\n"
                        "${failures}"
                        "Every output sample and the full-precision state after each block enter the hash, so any "
                        "change of a bit in these scenarios shows here. If only the baseline or only the AVX2/FMA line "
                        "differs, the two builds of the per-sample code no longer agree. If the change of the sound is "
                        "intended, replace the hash lines of the file with the new output of "
                        "build/Tools/bench/qb_render_hash and say why in the commit. (The hashes also depend on the C library, whose sin and exp make the material.)")
endif()
message(STATUS "qb_render_hash: all ${count} hashes as kept, with both builds of the per-sample code")

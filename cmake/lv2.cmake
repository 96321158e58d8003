# The LV2 plugin and UI: our own, on Debian's lv2-dev headers, around the same shell processor and editor as the other
# formats. The bundle (a folder without spaces, as hosts and lv2_validate want it) holds one shared object with the
# plugin and its UI, the web view helper, and the .ttl files, which a small program writes at build time from the
# plugin's description: the control ports cannot drift from the parameters.
pkg_check_modules(QB_LV2 REQUIRED lv2)

# In a folder of its own, so LV2_PATH can name it without making hosts scan the whole build.
set(QB_LV2_BUNDLE "${CMAKE_BINARY_DIR}/lv2/quillbrae-comp-lite.lv2")
set(QB_LV2_BINARY "quillbrae-comp-lite.so")
# Debian's JUCE, which the plugin is built on, is used under the GPL version 3: so is the plugin as built here.
set(QB_LV2_LICENSE "http://opensource.org/licenses/GPL-3.0" CACHE STRING "The licence URI written into the LV2 data")

# The description writer runs on the build machine. It links the plugin's code and writes what the plugin's own
# description (qb::describePlugin: parameters, class, factory presets) says, with the build's names (URI, product,
# maker, version) from the plugin's compile definitions.
add_executable(qb-lv2-ttl
    ${CMAKE_SOURCE_DIR}/Shared/vst3/QbLv2/Ttl/main.cpp
    ${CMAKE_SOURCE_DIR}/Shared/vst3/QbLv2/Ttl/TtlWriter.cpp)
target_link_libraries(qb-lv2-ttl PRIVATE qb_shared)
target_compile_options(qb-lv2-ttl PRIVATE -Wall -Wextra)

set(QB_LV2_TTL
    "${QB_LV2_BUNDLE}/manifest.ttl"
    "${QB_LV2_BUNDLE}/quillbrae-comp-lite.ttl"
    "${QB_LV2_BUNDLE}/quillbrae-comp-lite-ui.ttl"
    "${QB_LV2_BUNDLE}/quillbrae-comp-lite-presets.ttl")
add_custom_command(OUTPUT ${QB_LV2_TTL}
    COMMAND ${CMAKE_COMMAND} -E make_directory "${QB_LV2_BUNDLE}"
    COMMAND qb-lv2-ttl "${QB_LV2_BUNDLE}" "${QB_LV2_BINARY}" "${QB_LV2_LICENSE}"
    DEPENDS qb-lv2-ttl
    COMMENT "Writing the LV2 description"
    VERBATIM)

add_library(qb_lv2 MODULE
    ${CMAKE_SOURCE_DIR}/Shared/vst3/QbLv2/Module/ControlLink.cpp
    ${CMAKE_SOURCE_DIR}/Shared/vst3/QbLv2/Module/Plugin.cpp
    ${CMAKE_SOURCE_DIR}/Shared/vst3/QbLv2/Module/Ui.cpp
    ${QB_LV2_TTL})
target_include_directories(qb_lv2 PRIVATE ${QB_LV2_INCLUDE_DIRS})
target_link_libraries(qb_lv2 PRIVATE qb_shared)
set_target_properties(qb_lv2 PROPERTIES
    PREFIX ""
    OUTPUT_NAME quillbrae-comp-lite
    LIBRARY_OUTPUT_DIRECTORY "${QB_LV2_BUNDLE}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
# Only LV2's entry points leave the shared object: JUCE's and our symbols stay inside, so two plugins built on JUCE
# in one host do not meet.
target_link_options(qb_lv2 PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)

# The web view helper: a small GTK program that shows the editor's page with WebKitGTK and is embedded into the editor
# with XEmbed. It is a program of its own because GTK must never run inside a host's process. The editor looks for it
# next to the binary that holds the plugin code, so it is copied beside the Standalone executable and into the VST3
# and LV2 bundles after each build.
pkg_check_modules(QB_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 json-glib-1.0)

# The page's bridge (Shared/web/qb-bridge.js), compiled into the helper, which installs it in every page.
set(QB_BRIDGE_HEADER ${CMAKE_BINARY_DIR}/generated/QbBridgeScript.h)
add_custom_command(OUTPUT ${QB_BRIDGE_HEADER}
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/Shared/web/qb-bridge.js -DOUT=${QB_BRIDGE_HEADER}
            -DNAME=kBridgeScript -P ${CMAKE_SOURCE_DIR}/cmake/scripts/embed-text.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/Shared/web/qb-bridge.js ${CMAKE_SOURCE_DIR}/cmake/scripts/embed-text.cmake
    VERBATIM)

# The helper's channel to the editor and its views, without its start-up: the helper's program and the fuzzer that
# plays the editor link it.
set(QB_HELPER_DIR ${CMAKE_SOURCE_DIR}/Shared/vst3/QbWebView/Helper)
add_library(qb_webview_helper_core STATIC ${QB_HELPER_DIR}/Channel.cpp ${QB_HELPER_DIR}/State.cpp
    ${QB_HELPER_DIR}/Sight.cpp ${QB_HELPER_DIR}/Views.cpp ${QB_BRIDGE_HEADER})
target_link_libraries(qb_webview_helper_core PUBLIC PkgConfig::QB_WEBKIT X11)
target_include_directories(qb_webview_helper_core PUBLIC ${QB_HELPER_DIR} ${CMAKE_SOURCE_DIR}/Shared/vst3
    PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_compile_options(qb_webview_helper_core PRIVATE -Wall -Wextra)
set_target_properties(qb_webview_helper_core PROPERTIES CXX_STANDARD 17)

add_executable(qb-webview-helper ${QB_HELPER_DIR}/main.cpp)
# GLX only to ask the display which OpenGL renderer it offers (the helper draws in software on a software renderer).
target_link_libraries(qb-webview-helper PRIVATE qb_webview_helper_core GL X11)
target_compile_options(qb-webview-helper PRIVATE -Wall -Wextra)
set_target_properties(qb-webview-helper PROPERTIES CXX_STANDARD 17 RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helper)

# An EGL that opens displays and offers no OpenGL, loaded by libglvnd into WebKit's processes when pages are drawn in
# software (see Helper/EglNone.cpp): a module beside the helper, which finds it there. Only EGL's headers are needed.
add_library(qb-webview-egl-none MODULE ${QB_HELPER_DIR}/EglNone.cpp)
target_compile_options(qb-webview-egl-none PRIVATE -Wall -Wextra -fno-exceptions -fno-rtti)
set_target_properties(qb-webview-egl-none PROPERTIES PREFIX "" CXX_STANDARD 17 CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helper)
add_dependencies(qb-webview-helper qb-webview-egl-none)

# Copies the helper and its EGL module beside the plugin binary of one wrapper target: after the wrapper is linked,
# and after either is rebuilt (a change to them alone does not relink the wrappers).
function(qb_place_webview_helper wrapper)
    if(NOT TARGET ${wrapper})
        return()
    endif()
    add_dependencies(${wrapper} qb-webview-helper)
    add_custom_command(TARGET ${wrapper} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qb-webview-helper>
                $<TARGET_FILE:qb-webview-egl-none> $<TARGET_FILE_DIR:${wrapper}>/
        VERBATIM)
    # The wrapper's output folder by its properties (not $<TARGET_FILE_DIR>, which would make the helper depend on
    # the wrapper that depends on it).
    if(wrapper MATCHES "_Standalone$")
        get_target_property(dir ${wrapper} RUNTIME_OUTPUT_DIRECTORY)
    else()
        get_target_property(dir ${wrapper} LIBRARY_OUTPUT_DIRECTORY)
    endif()
    foreach(part qb-webview-helper qb-webview-egl-none)
        add_custom_command(TARGET ${part} POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
            COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${part}> "${dir}/"
            VERBATIM)
    endforeach()
endfunction()

qb_place_webview_helper(QuillbraeCompLite_Standalone)
qb_place_webview_helper(QuillbraeCompLite_VST3)
qb_place_webview_helper(qb_lv2)

# The editor end to end on a real display (Xvfb under Tools/test.sh): this product's processor with running audio
# and its real editor in a small host program (built beside the web view helper, where the editor finds it), and
# the real standalone app.
add_executable(editor_host ${CMAKE_CURRENT_LIST_DIR}/editor_host.cpp)
target_link_libraries(editor_host PRIVATE qb_shared X11)
target_include_directories(editor_host PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(editor_host qb-webview-helper)
set_target_properties(editor_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helper)
add_test(NAME editor.host COMMAND editor_host ${CMAKE_SOURCE_DIR}/Tests/artifacts/editor-host.png)
# A home of its own, so that the view's data folder (the page's local storage) starts empty and stays in the build.
# About a minute on a quiet machine; every wait in it is bounded, and on a heavily loaded one (a load average of 100
# on 8 cores) its fifteen page starts have taken over five minutes.
set_tests_properties(editor.host PROPERTIES TIMEOUT 900 RESOURCE_LOCK display
    ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/Tests/editor-host-home")
add_test(NAME editor.host.home COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/Tests/editor-host-home)
set_tests_properties(editor.host.home PROPERTIES FIXTURES_SETUP editor_home)
set_tests_properties(editor.host PROPERTIES FIXTURES_REQUIRED editor_home)

if(TARGET QuillbraeCompLite_Standalone)
    add_test(NAME editor.standalone
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/standalone.sh $<TARGET_FILE:QuillbraeCompLite_Standalone>
                     ${CMAKE_SOURCE_DIR}/Tests/artifacts/standalone-editor.png)
    set_tests_properties(editor.standalone PROPERTIES TIMEOUT 600 RESOURCE_LOCK display)
endif()

# The desktop app's window around the editor (JUCE's standalone filter window, as the app builds it).
add_executable(standalone_window ${CMAKE_CURRENT_LIST_DIR}/standalone_window.cpp)
target_link_libraries(standalone_window PRIVATE qb_shared X11)
add_dependencies(standalone_window qb-webview-helper)
set_target_properties(standalone_window PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helper)
add_test(NAME editor.standalone.window COMMAND standalone_window)
set_tests_properties(editor.standalone.window PROPERTIES TIMEOUT 600 RESOURCE_LOCK display
    ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/Tests/standalone-window-home")

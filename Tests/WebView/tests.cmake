# The web view layer on a real display (Xvfb under Tools/test.sh): a probe window. It is built into the helper's
# folder, so the layer finds the helper beside it as it does beside the app.
add_executable(webview_probe ${CMAKE_CURRENT_LIST_DIR}/webview_probe.cpp)
target_link_libraries(webview_probe PRIVATE qb_shared X11)
target_include_directories(webview_probe PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(webview_probe qb-webview-helper)
set_target_properties(webview_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/helper)
add_test(NAME webview.probe
         COMMAND webview_probe ${CMAKE_SOURCE_DIR}/Tests/artifacts/webview-probe.png)
set_tests_properties(webview.probe PROPERTIES TIMEOUT 900 RESOURCE_LOCK display)

# The helper's choice between WebKit's hardware path and software drawing, made on a virtual display of its own.
add_test(NAME webview.rendering COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/rendering.sh $<TARGET_FILE:qb-webview-helper>)
set_tests_properties(webview.rendering PROPERTIES TIMEOUT 300)

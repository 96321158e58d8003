# The VST3 binary opens no X display until an editor is wanted (Shared/vst3/QbShell/DisplayGate.h): its calls to
# dlopen go through Vst3/NoDisplayUntilEditor.cpp, which holds back the X library until then.
if(TARGET QuillbraeCompLite_VST3)
    target_sources(QuillbraeCompLite_VST3 PRIVATE
        ${CMAKE_SOURCE_DIR}/Shared/vst3/QbShell/Vst3/NoDisplayUntilEditor.cpp)
    target_link_options(QuillbraeCompLite_VST3 PRIVATE -Wl,--wrap=dlopen)
endif()

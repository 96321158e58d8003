# The standalone app checks its settings file before JUCE's wrapper reads it (Shared/vst3/QbShell/Standalone/). The
# check is part of the app only: a plugin in a host has no settings file.
if(TARGET QuillbraeCompLite_Standalone)
    target_sources(QuillbraeCompLite_Standalone PRIVATE
        ${CMAKE_SOURCE_DIR}/Shared/vst3/QbShell/Standalone/SettingsFileCheck.cpp)
endif()

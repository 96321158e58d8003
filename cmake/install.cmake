# Installation: the app (with its web view helper beside it), a desktop entry and icon, and the LV2 and VST3 bundles
# where Linux hosts look for them.
#   system-wide:  cmake --install build                      (prefix /usr/local: /usr/local/lib/lv2, /usr/local/lib/vst3)
#   for one user: cmake -B build -DQB_LV2_DIR=$HOME/.lv2 -DQB_VST3_DIR=$HOME/.vst3 && cmake --install build --prefix ~/.local
include(GNUInstallDirs)

# Plain lib/, not the multiarch libdir that GNUInstallDirs picks for the /usr prefix on Debian: hosts scan lib/lv2 and
# lib/vst3 under /usr and /usr/local (and ~/.lv2, ~/.vst3), never lib/<triplet>/vst3.
set(QB_LV2_DIR "lib/lv2" CACHE STRING "Where the LV2 bundle is installed (relative to the prefix, or absolute)")
set(QB_VST3_DIR "lib/vst3" CACHE STRING "Where the VST3 bundle is installed (relative to the prefix, or absolute)")
set(QB_APP_DIR "${CMAKE_INSTALL_LIBDIR}/quillbrae-comp-lite")

# The app lives in its own folder with its helper programs; bin/ gets a link to it.
install(DIRECTORY "$<TARGET_FILE_DIR:QuillbraeCompLite_Standalone>/"
        DESTINATION "${QB_APP_DIR}"
        USE_SOURCE_PERMISSIONS)
install(CODE "
    file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(CREATE_LINK \"../${QB_APP_DIR}/Quillbrae Comp Lite\"
         \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quillbrae-comp-lite\" SYMBOLIC)
")
install(FILES "${CMAKE_SOURCE_DIR}/Resources/quillbrae-comp-lite.desktop"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES "${CMAKE_SOURCE_DIR}/Resources/icon.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps"
        RENAME quillbrae-comp-lite.png)

# The LV2 bundle is the folder of its shared object (cmake/lv2.cmake).
install(DIRECTORY "$<TARGET_FILE_DIR:qb_lv2>"
        DESTINATION "${QB_LV2_DIR}" USE_SOURCE_PERMISSIONS)
install(DIRECTORY "$<GENEX_EVAL:$<TARGET_PROPERTY:QuillbraeCompLite_VST3,JUCE_PLUGIN_ARTEFACT_FILE>>"
        DESTINATION "${QB_VST3_DIR}" USE_SOURCE_PERMISSIONS)

# The page, compiled into the program as the QbWeb table (QbWeb::namedResourceList, QbWeb::originalFilenames,
# QbWeb::getNamedResource, QbWeb::getNamedResourceOriginalFilename). JUCE's resource compiler keeps the order of
# the files it is given, so they are listed in ascending byte order of their names (upper case first). Each is read
# from where it lives: the kit's files from Shared/web/, this product's from Source/ (which also holds links to the
# kit's files, so that the page opens from disk in a browser). A file that does not exist (yet) is left out, so the
# build works while the page is being written; Tests/Editor checks that the table is complete.
set(QB_PAGE_FILES
    Italiana-n400.woff2
    Montserrat-n400.woff2
    Montserrat-n500.woff2
    Montserrat-n600.woff2
    comp-dsp.js
    comp-lite.css
    comp-lite.js
    index.html
    qb-host.js
    qb-lite.css
    qb-lite.js
    qb-window.js
    quillbrae-audio.js
    quillbrae-worklet.js
    quillbrae.js)

set(QB_PAGE_SOURCES)
foreach(name IN LISTS QB_PAGE_FILES)
    if(EXISTS ${CMAKE_SOURCE_DIR}/Shared/web/${name})
        list(APPEND QB_PAGE_SOURCES ${CMAKE_SOURCE_DIR}/Shared/web/${name})
    elseif(EXISTS ${CMAKE_SOURCE_DIR}/Source/${name} AND NOT IS_SYMLINK ${CMAKE_SOURCE_DIR}/Source/${name})
        list(APPEND QB_PAGE_SOURCES ${CMAKE_SOURCE_DIR}/Source/${name})
    else()
        message(WARNING "page file ${name} is in neither Shared/web/ nor Source/; the embedded page is incomplete")
    endif()
endforeach()

if(QB_PAGE_SOURCES)
    juce_add_binary_data(QbWebResources NAMESPACE QbWeb HEADER_NAME QbWeb.h SOURCES ${QB_PAGE_SOURCES})
    # JUCE's rule depends only on the list of file names, so an edited page file would leave the old page compiled
    # in: make the rule depend on the files themselves too.
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_QbWebResources/JuceLibraryCode/BinaryData1.cpp
        APPEND DEPENDS ${QB_PAGE_SOURCES})
    set_target_properties(QbWebResources PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(QuillbraeCompLite PUBLIC QbWebResources)
endif()

# The page's scripts that carry the settings table between markers, written by qb_page_params (Tools/pageparams).
set(QB_PAGE_PARAM_SCRIPTS ${CMAKE_SOURCE_DIR}/Source/comp-lite.js ${CMAKE_SOURCE_DIR}/Source/comp-dsp.js)

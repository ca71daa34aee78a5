# lumo_add_library(<target> <folder> [EXPORT_FOLDER] [JUCE <part>])
# A static library of every .cpp and .h file in the folder (a header-only
# interface library while the folder has no .cpp yet), linking JUCE: all of
# it (lumo_juce), or for code that must not depend on the GUI, the part named
# (lumo_juce_dsp, see LumoJuce.cmake).
#
# Its users name its headers by folder, from the repository root:
#
#     #include "rotator/PluginProcessor.h"
#
# so that a test or benchmark cannot pick another plug-in's file of the same
# name. The folder's own sources need no path: a quoted include looks beside
# the including file first. Shared code whose file names are unique in the
# suite (the toolkit's libraries, lookandfeel/) passes EXPORT_FOLDER and is
# included by name:
#
#     #include "PluginState.h"
function(lumo_add_library target folder)
    cmake_parse_arguments(ARG "EXPORT_FOLDER" "JUCE" "" ${ARGN})
    if(NOT ARG_JUCE)
        set(ARG_JUCE lumo_juce)
    endif()

    set(include_root "${PROJECT_SOURCE_DIR}")
    if(ARG_EXPORT_FOLDER)
        set(include_root "${folder}")
    endif()

    file(GLOB sources CONFIGURE_DEPENDS "${folder}/*.cpp")
    file(GLOB headers CONFIGURE_DEPENDS "${folder}/*.h")
    if(sources)
        add_library(${target} STATIC ${sources} ${headers})
        target_include_directories(${target} PUBLIC "${include_root}")
        target_link_libraries(${target} PUBLIC ${ARG_JUCE} PRIVATE lumo_warnings)
    else()
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE "${include_root}")
        target_link_libraries(${target} INTERFACE ${ARG_JUCE})
    endif()
endfunction()

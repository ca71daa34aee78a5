# lumo_add_plugin(<target>
#     PRODUCT_NAME <name shown to hosts>
#     PLUGIN_CODE <four characters>
#     VERSION <x.y.z>
#     CATEGORIES <VST3 subcategories...>
#     CORE <static library holding the processor and editor>
#     PROCESSOR_CLASS <class created by the host>
#     PROCESSOR_HEADER <header of that class, in the folder of this call>
#     [NO_INSTALL])
#
# Declares one VST3 bundle with the suite's settings. The bundle itself only
# compiles JUCE's VST3 wrapper (the suite's patched copy, see
# JuceVst3Wrapper.cmake) and a generated entry point; the processor and editor
# come from the core library, which the unit tests link too.
#
# The product name and version are given here only: the core library gets a
# generated header "<target>Identity.h" with identity::<target> (see
# toolkit/plugin/PluginIdentity.h). One core library may serve several bundles.

include("${CMAKE_CURRENT_LIST_DIR}/JuceVst3Wrapper.cmake")

set(LUMO_COMPANY_NAME "Tavrin Plugins")
set(LUMO_MANUFACTURER_CODE Tvnp)

function(lumo_add_plugin target)
    cmake_parse_arguments(ARG "NO_INSTALL" "PRODUCT_NAME;PLUGIN_CODE;VERSION;CORE;PROCESSOR_CLASS;PROCESSOR_HEADER" "CATEGORIES" ${ARGN})

    foreach(required PRODUCT_NAME PLUGIN_CODE VERSION CORE PROCESSOR_CLASS PROCESSOR_HEADER CATEGORIES)
        if(NOT ARG_${required})
            message(FATAL_ERROR "lumo_add_plugin(${target}): ${required} is missing")
        endif()
    endforeach()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "${LUMO_COMPANY_NAME}"
        PLUGIN_MANUFACTURER_CODE ${LUMO_MANUFACTURER_CODE}
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        VERSION ${ARG_VERSION}
        FORMATS VST3
        VST3_CATEGORIES ${ARG_CATEGORIES}
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS TRUE
        COPY_PLUGIN_AFTER_BUILD FALSE)
    lumo_use_patched_vst3_wrapper(${target}_VST3)

    set(entry_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_Entry.cpp")
    get_filename_component(LUMO_ENTRY_HEADER "${ARG_PROCESSOR_HEADER}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set(LUMO_ENTRY_CLASS "${ARG_PROCESSOR_CLASS}")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/PluginEntry.cpp.in" "${entry_file}" @ONLY)

    set(identity_dir "${CMAKE_BINARY_DIR}/identity")
    set(LUMO_IDENTITY_TARGET "${target}")
    set(LUMO_IDENTITY_PRODUCT "${ARG_PRODUCT_NAME}")
    set(LUMO_IDENTITY_VERSION "${ARG_VERSION}")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/PluginIdentity.h.in" "${identity_dir}/${target}Identity.h" @ONLY)
    target_include_directories(${ARG_CORE} PUBLIC "${identity_dir}")

    target_sources(${target} PRIVATE "${entry_file}")
    target_link_libraries(${target} PRIVATE ${ARG_CORE} lumo_juce)

    if(NOT ARG_NO_INSTALL)
        get_target_property(artefact ${target}_VST3 JUCE_PLUGIN_ARTEFACT_FILE)
        install(DIRECTORY "${artefact}" DESTINATION "${LUMO_VST3_INSTALL_DIR}" USE_SOURCE_PERMISSIONS)
    endif()
endfunction()

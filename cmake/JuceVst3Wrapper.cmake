# Every bundle compiles JUCE's VST3 wrapper from source. It compiles a patched
# copy instead of the installed one: juce/vst3_wrapper.patch says what the
# mends are and why. The copy is made and patched at configure time, and the
# configure step fails when the patch does not apply to the installed JUCE.
# JUCE's hosting code, compiled into lumo_juce, keeps the installed files.
#
# The copy holds only the patched files, in their module folders:
#   juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp  (the wrapper's translation unit)
#   juce_audio_processors/format_types/juce_VST3Common.h (included by it alone)
#   juce_audio_plugin_client/utility/juce_LinuxMessageThread.h (likewise)
# lumo_use_patched_vst3_wrapper(<target>_VST3) puts that folder ahead of JUCE's
# for the wrapper, so that its include of juce_VST3Common.h finds the copy.
# The wrapper's own relative includes look beside the copy first (finding the
# message thread's copy) and then find JUCE's files through -iquote.

set(LUMO_VST3_WRAPPER_PATCH "${CMAKE_CURRENT_LIST_DIR}/juce/vst3_wrapper.patch")
set(LUMO_VST3_WRAPPER_DIR "${CMAKE_BINARY_DIR}/juce_vst3_wrapper")

function(_lumo_patch_vst3_wrapper)
    get_target_property(modules juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    set(files
        juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp
        juce_audio_processors/format_types/juce_VST3Common.h
        juce_audio_plugin_client/utility/juce_LinuxMessageThread.h)

    find_program(LUMO_PATCH_PROGRAM patch REQUIRED)
    set(stage "${CMAKE_BINARY_DIR}/juce_vst3_wrapper_stage")
    file(REMOVE_RECURSE "${stage}")

    # JUCE's files end their lines with CR LF; the patch is kept with LF.
    foreach(file IN LISTS files)
        file(READ "${modules}/${file}" text)
        string(REPLACE "\r\n" "\n" text "${text}")
        file(WRITE "${stage}/${file}" "${text}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${modules}/${file}")
    endforeach()
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LUMO_VST3_WRAPPER_PATCH}")

    # Exactly as written (no fuzz), once, and nothing else.
    execute_process(
        COMMAND "${LUMO_PATCH_PROGRAM}" -p1 --fuzz=0 --forward --batch --no-backup-if-mismatch
                --reject-file=- -d "${stage}" -i "${LUMO_VST3_WRAPPER_PATCH}"
        RESULT_VARIABLE result
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "The VST3 wrapper patch ${LUMO_VST3_WRAPPER_PATCH} does not apply to JUCE in "
                            "${modules}:\n${output}")
    endif()

    # Written only when changed, so that a new configure does not rebuild every bundle.
    foreach(file IN LISTS files)
        configure_file("${stage}/${file}" "${LUMO_VST3_WRAPPER_DIR}/${file}" COPYONLY)
    endforeach()
    file(REMOVE_RECURSE "${stage}")

    # The wrapper target of every bundle compiles the copy instead of JUCE's
    # juce_audio_plugin_client_VST3.cpp, which only includes the wrapper.
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES
        "${LUMO_VST3_WRAPPER_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp")
    target_compile_options(juce_audio_plugin_client_VST3 INTERFACE
        "SHELL:-iquote \"${modules}/juce_audio_plugin_client/VST3\"")
endfunction()

_lumo_patch_vst3_wrapper()

function(lumo_use_patched_vst3_wrapper wrapper_target)
    target_include_directories(${wrapper_target} BEFORE PRIVATE "${LUMO_VST3_WRAPPER_DIR}")
    # A change of the patch rebuilds the wrapper: a build folder made before a
    # file joined the copy knows the wrapper's include of it as JUCE's own
    # file, which does not change.
    # The patch's hash on the command line does the same for a compiler cache,
    # which would otherwise find the wrapper's unchanged source and the JUCE
    # headers it used before, and hand back the old object.
    file(SHA256 "${LUMO_VST3_WRAPPER_PATCH}" patch_hash)
    string(SUBSTRING "${patch_hash}" 0 16 patch_hash)
    set_source_files_properties("${LUMO_VST3_WRAPPER_DIR}/juce_audio_plugin_client/VST3/juce_VST3_Wrapper.cpp"
        TARGET_DIRECTORY ${wrapper_target} PROPERTIES
            OBJECT_DEPENDS "${LUMO_VST3_WRAPPER_PATCH}"
            COMPILE_DEFINITIONS "LUMO_VST3_WRAPPER_PATCH=0x${patch_hash}")
endfunction()

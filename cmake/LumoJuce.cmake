# JUCE is compiled once, into two position-independent static libraries:
#
#   lumo_juce_dsp  juce_core, juce_audio_basics, juce_audio_formats and juce_dsp,
#                  with the FFTW bridge: all that host-free DSP code may use
#   lumo_juce      the other modules (messages, graphics, GUI, plug-in
#                  processors and hosting, OSC); it links lumo_juce_dsp
#
# Plug-ins, editors and their tests link lumo_juce; code that must not depend on
# a GUI links lumo_juce_dsp alone, and its link proves it. Each library re-exports
# the include folders and compile definitions its modules were built with.

# Within each part, the modules that take longest to compile come first, so
# that a parallel cold build starts them early.
set(lumo_juce_dsp_modules juce_core juce_dsp juce_audio_basics juce_audio_formats)
set(lumo_juce_gui_modules juce_gui_basics juce_audio_processors juce_graphics juce_gui_extra juce_osc
    juce_events juce_data_structures)

# Settings shared by every translation unit that includes JUCE headers, in both
# libraries and everything that links them: some of them change declarations
# (JUCE_STRICT_REFCOUNTEDPOINTER, JUCE_PLUGINHOST_VST3, ...), so they must be
# identical everywhere. The same holds for the definitions JUCE's own module
# targets give (JUCE_MODULE_AVAILABLE_<module>, the build type's DEBUG or
# NDEBUG): they are taken from all modules of the suite alike, so the DSP
# library is compiled in exactly the configuration the plug-ins see.
add_library(lumo_juce_settings INTERFACE)
target_compile_definitions(lumo_juce_settings
    INTERFACE
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_USE_DARK_SPLASH_SCREEN=1
        JUCE_REPORT_APP_USAGE=0
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_USE_FLAC=0
        JUCE_USE_OGGVORBIS=0
        JUCE_USE_MP3AUDIOFORMAT=0
        JUCE_USE_LAME_AUDIO_FORMAT=0
        JUCE_USE_WINDOWS_MEDIA_FORMAT=0
        JUCE_VST3_CAN_REPLACE_VST2=0
        JUCE_PLUGINHOST_VST3=1
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        JUCE_DSP_USE_STATIC_FFTW=1)
foreach(module IN LISTS lumo_juce_dsp_modules lumo_juce_gui_modules)
    target_compile_definitions(lumo_juce_settings INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_link_libraries(lumo_juce_settings INTERFACE juce::juce_recommended_config_flags)

# _lumo_add_juce_part(<target> <modules...>)
# A static library that compiles the unit files of exactly these modules.
# JUCE's module targets are INTERFACE libraries that carry their unit files as
# sources and link their dependencies, whose unit files come along: a library
# linking juce::juce_gui_basics compiles juce_core as well, so two libraries
# linking modules would compile the shared ones twice. A part therefore takes
# the unit files of its own modules by name, and from the module targets only
# what compiling and linking them needs: include folders and options (the
# targets' INTERFACE properties, which name no sources), and the modules as
# $<LINK_ONLY:...> items of its interface alone, which bring their system
# libraries to every link that takes the part in but no usage requirements,
# sources included. (The part itself does not link them: CMake 3.25 gives a
# target the sources of a LINK_ONLY item of its own link libraries.) Every
# module's dependencies must lie in the same part or an earlier one (checked
# here), and tests/CMakeLists.txt checks that each unit file is compiled once.
set(_lumo_juce_compiled_modules "")
set(lumo_juce_unit_files "")
function(_lumo_add_juce_part target)
    add_library(${target} STATIC)
    foreach(module IN LISTS ARGN)
        get_target_property(dependencies ${module} INTERFACE_LINK_LIBRARIES)
        foreach(dependency IN LISTS dependencies)
            string(REGEX REPLACE "^juce::" "" dependency "${dependency}")
            if(TARGET ${dependency})
                get_target_property(dependency_units ${dependency} INTERFACE_JUCE_MODULE_SOURCES)
                if(dependency_units AND NOT dependency IN_LIST ARGN AND NOT dependency IN_LIST _lumo_juce_compiled_modules)
                    message(FATAL_ERROR "${module} needs ${dependency}, which neither ${target} nor an earlier part of JUCE compiles")
                endif()
            endif()
        endforeach()

        get_target_property(unit_files ${module} INTERFACE_JUCE_MODULE_SOURCES)
        target_sources(${target} PRIVATE ${unit_files})
        list(APPEND lumo_juce_unit_files ${unit_files})
        target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
        target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_OPTIONS>)
        target_link_libraries(${target} INTERFACE $<LINK_ONLY:${module}>)
    endforeach()
    target_link_libraries(${target} PUBLIC lumo_juce_settings)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        CXX_VISIBILITY_PRESET hidden
        C_VISIBILITY_PRESET hidden
        VISIBILITY_INLINES_HIDDEN ON)

    list(APPEND _lumo_juce_compiled_modules ${ARGN})
    set(_lumo_juce_compiled_modules "${_lumo_juce_compiled_modules}" PARENT_SCOPE)
    set(lumo_juce_unit_files "${lumo_juce_unit_files}" PARENT_SCOPE)
endfunction()

_lumo_add_juce_part(lumo_juce_dsp ${lumo_juce_dsp_modules})
_lumo_add_juce_part(lumo_juce ${lumo_juce_gui_modules})
target_link_libraries(lumo_juce PUBLIC lumo_juce_dsp juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

# dsp::FFT, and so dsp::Convolution, runs on FFTW (single precision, Debian's
# shared library) instead of JUCE's own fallback transform; "STATIC" means
# linked in rather than looked up at run time. JUCE's calls into FFTW are
# wrapped by JuceFftw.cpp, which says why.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
find_library(LUMO_FFTW3F_THREADS fftw3f_threads REQUIRED)
target_sources(lumo_juce_dsp PRIVATE "${CMAKE_CURRENT_LIST_DIR}/JuceFftw.cpp")
target_link_libraries(lumo_juce_dsp PUBLIC PkgConfig::FFTW3F "${LUMO_FFTW3F_THREADS}")
set(lumo_fftw_wrapped fftwf_plan_dft_1d fftwf_plan_dft_r2c_1d fftwf_plan_dft_c2r_1d fftwf_destroy_plan
    fftwf_execute_dft fftwf_execute_dft_r2c fftwf_execute_dft_c2r)
# The --wrap options must reach every link that takes JUCE in, the VST3 modules
# among them, which get JUCE privately through the plug-in's shared code.
# A static library's INTERFACE link options reach only the links that take it
# directly or publicly, while its link items follow it into every link, however
# indirect: so the options are link items of lumo_juce_dsp, which lumo_juce
# takes along.
foreach(symbol IN LISTS lumo_fftw_wrapped)
    target_link_libraries(lumo_juce_dsp INTERFACE "-Wl,--wrap=${symbol}")
endforeach()

# Our own code compiles with the same visibility and position independence,
# since it ends up inside the plug-in modules.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Warnings for the suite's own targets (JUCE's sources keep their own).
add_library(lumo_warnings INTERFACE)
target_link_libraries(lumo_warnings INTERFACE juce::juce_recommended_warning_flags)
target_compile_options(lumo_warnings INTERFACE -Wall -Wextra)

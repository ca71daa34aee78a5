# JUCE is compiled once, into one position-independent static library that
# every plug-in, test and benchmark links. Its module include folders and
# compile definitions are re-exported so that dependants see exactly the
# configuration the modules were built with.

add_library(lumo_juce STATIC)

target_link_libraries(lumo_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_dsp
        juce::juce_osc
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS)

# Settings shared by every translation unit that includes JUCE headers: some
# of them change declarations, so they must be identical everywhere.
target_compile_definitions(lumo_juce
    PUBLIC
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

# dsp::FFT, and so dsp::Convolution, runs on FFTW (single precision, Debian's
# shared library) instead of JUCE's own fallback transform; "STATIC" means
# linked in rather than looked up at run time. JUCE's calls into FFTW are
# wrapped by JuceFftw.cpp, which says why.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
find_library(LUMO_FFTW3F_THREADS fftw3f_threads REQUIRED)
target_sources(lumo_juce PRIVATE "${CMAKE_CURRENT_LIST_DIR}/JuceFftw.cpp")
target_link_libraries(lumo_juce PUBLIC PkgConfig::FFTW3F "${LUMO_FFTW3F_THREADS}")
set(lumo_fftw_wrapped fftwf_plan_dft_1d fftwf_plan_dft_r2c_1d fftwf_plan_dft_c2r_1d fftwf_destroy_plan
    fftwf_execute_dft fftwf_execute_dft_r2c fftwf_execute_dft_c2r)
# The --wrap options must reach every link that takes JUCE in, the VST3 modules
# among them, which get lumo_juce privately through the plug-in's shared code.
# A static library's INTERFACE link options reach only the links that take it
# directly or publicly, while its link items follow it into every link, however
# indirect: so the options are link items of lumo_juce.
foreach(symbol IN LISTS lumo_fftw_wrapped)
    target_link_libraries(lumo_juce INTERFACE "-Wl,--wrap=${symbol}")
endforeach()

set_target_properties(lumo_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

target_include_directories(lumo_juce INTERFACE
    $<TARGET_PROPERTY:lumo_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(lumo_juce INTERFACE
    $<TARGET_PROPERTY:lumo_juce,COMPILE_DEFINITIONS>)

# Our own code compiles with the same visibility and position independence,
# since it ends up inside the plug-in modules.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

# Warnings for the suite's own targets (JUCE's sources keep their own).
add_library(lumo_warnings INTERFACE)
target_link_libraries(lumo_warnings INTERFACE juce::juce_recommended_warning_flags)
target_compile_options(lumo_warnings INTERFACE -Wall -Wextra)

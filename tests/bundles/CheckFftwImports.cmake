# cmake -Dmodules=<module.so,...> -Dsymbols=<name,...> -P CheckFftwImports.cmake
#
# Fails when a module imports one of the FFTW functions that JUCE's calls are
# wrapped for (cmake/LumoJuce.cmake): its link missed the --wrap options, so
# its transforms bypass the bridge, allocate as they run and plan without
# FFTW's planner lock.
string(REPLACE "," ";" modules "${modules}")
string(REPLACE "," ";" symbols "${symbols}")

set(failures "")
foreach(module IN LISTS modules)
    execute_process(COMMAND "${nm}" -D --undefined-only "${module}"
        OUTPUT_VARIABLE imports RESULT_VARIABLE result ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${nm} failed on ${module}: ${error}")
    endif()
    foreach(symbol IN LISTS symbols)
        if(imports MATCHES " ${symbol}\n")
            string(APPEND failures "\n  ${module} imports ${symbol}")
        endif()
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "FFTW calls that bypass the bridge:${failures}")
endif()

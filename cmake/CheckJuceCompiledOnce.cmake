# cmake -Dcommands=<compile_commands.json> -Dunits=<file,...> -Dprivate_copies=<target,...>
#       -P CheckJuceCompiledOnce.cmake
#
# Fails when a unit file of the suite's JUCE is compiled by no target or by
# more than one (cmake/LumoJuce.cmake says how each is compiled once): a second
# copy doubles that part of a cold build. Targets that build a private copy of
# JUCE on purpose are left out.
string(REPLACE "," ";" units "${units}")
string(REPLACE "," ";" private_copies "${private_copies}")
file(STRINGS "${commands}" lines REGEX "\"command\": ")

set(failures "")
foreach(unit IN LISTS units)
    set(objects "")
    foreach(line IN LISTS lines)
        string(FIND "${line}" " -c ${unit}\"" position)
        if(position EQUAL -1 OR NOT line MATCHES " -o ([^ ]+) -c ")
            continue()
        endif()
        set(object "${CMAKE_MATCH_1}")
        set(private FALSE)
        foreach(target IN LISTS private_copies)
            if(object MATCHES "(^|/)CMakeFiles/${target}\\.dir/")
                set(private TRUE)
            endif()
        endforeach()
        if(NOT private)
            list(APPEND objects "${object}")
        endif()
    endforeach()
    list(LENGTH objects count)
    if(NOT count EQUAL 1)
        string(APPEND failures "\n  ${unit}: compiled ${count} times ${objects}")
    endif()
endforeach()

if(failures)
    message(FATAL_ERROR "JUCE unit files not compiled exactly once:${failures}")
endif()

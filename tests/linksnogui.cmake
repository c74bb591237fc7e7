# Fails when one of EXECUTABLES (a ;-list) names a Qt Gui, Widgets or OpenGL library among the
# libraries it needs at run time.
#   cmake -DREADELF=<readelf> -DEXECUTABLES=<a;b;...> -P linksnogui.cmake
if(NOT EXECUTABLES)
    message(FATAL_ERROR "no executables to check")
endif()
set(bad)
foreach(executable IN LISTS EXECUTABLES)
    execute_process(COMMAND ${READELF} --dynamic ${executable}
        OUTPUT_VARIABLE dynamic RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "cannot read ${executable}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[libQt6(Gui|Widgets|OpenGL|OpenGLWidgets)[.]so[^]]*\\]"
        needed "${dynamic}")
    list(TRANSFORM needed REPLACE ".*\\[(.*)\\]" "\\1")
    if(needed)
        list(JOIN needed ", " needed)
        list(APPEND bad "${executable} needs ${needed}")
    endif()
endforeach()
if(bad)
    string(REPLACE ";" "\n" bad "${bad}")
    message(FATAL_ERROR "tests of the base layer link Gui:\n${bad}")
endif()
list(LENGTH EXECUTABLES count)
message(STATUS "${count} executables link no Gui")

# Runs lupdate over the sources into a copy of a .ts file and fails on any text that has no
# translation there, or any translation whose text is gone from the sources.
# -DLUPDATE=<lupdate> -DSOURCES=<folder> -DTS=<file.ts> -DWORK=<scratch folder>
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK}/${name}")
file(COPY_FILE "${TS}" "${copy}")
execute_process(COMMAND "${LUPDATE}" -locations none -silent "${SOURCES}" -ts "${copy}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "lupdate failed (${result})")
endif()
file(READ "${copy}" ts)
# Entities such as &lt; would split CMake's lists.
string(REPLACE ";" "," ts "${ts}")

set(faults "")
# A message whose translation lupdate left open, or marked as no longer in the sources.
string(REGEX MATCHALL
    "<source>[^<]*</source>[^<]*(<comment>[^<]*</comment>[^<]*)?<translation type=\"(unfinished|vanished|obsolete)\""
    open "${ts}")
foreach(entry IN LISTS open)
    string(REGEX REPLACE ".*<source>([^<]*)</source>.*type=\"([a-z]+)\"" "\\2: \\1" entry "${entry}")
    list(APPEND faults "${entry}")
endforeach()
# A finished but empty text would show as nothing at all.
string(REGEX MATCHALL "<source>[^<]*</source>[^<]*<translation></translation>" empty "${ts}")
string(REGEX MATCHALL "<numerusform></numerusform>" emptyForms "${ts}")
foreach(entry IN LISTS empty emptyForms)
    list(APPEND faults "empty: ${entry}")
endforeach()

# A translation must take the same values as its text: a lost or extra "%1" would drop a
# value or show the marker itself. "%L1" takes the same value as "%1".
string(REPLACE "</message>" ";" messages "${ts}")
foreach(message IN LISTS messages)
    if(NOT message MATCHES "<source>([^<]*)</source>")
        continue()
    endif()
    set(source "${CMAKE_MATCH_1}")
    string(FIND "${message}" "<translation" at)
    if(at LESS 0)
        continue()
    endif()
    string(SUBSTRING "${message}" ${at} -1 translation)
    foreach(part source translation)
        string(REPLACE "%L" "%" plain "${${part}}")
        string(REGEX MATCHALL "%([0-9]+|n)" markers "${plain}")
        list(REMOVE_DUPLICATES markers)
        list(SORT markers)
        set(${part}Markers "${markers}")
    endforeach()
    if(NOT sourceMarkers STREQUAL translationMarkers)
        list(JOIN translationMarkers " " have)
        list(APPEND faults "placeholders (${have}): ${source}")
    endif()
endforeach()

list(LENGTH faults count)
if(count GREATER 0)
    list(JOIN faults "\n  " listing)
    message(FATAL_ERROR "${name}: ${count} text(s) to translate or remove "
        "(cmake --build build --target update_translations, then fill them in):\n  ${listing}")
endif()
message(STATUS "${name}: every text translated")

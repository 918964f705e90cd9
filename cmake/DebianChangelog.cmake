# Writes OUTPUT, CHANGELOG.md in the format of a Debian changelog (a native
# package carries it as usr/share/doc/<package>/changelog.gz).
# cmake -DINPUT=CHANGELOG.md -DOUTPUT=... -DPACKAGE=memxfr -DMAINTAINER="Name <mail>" -P DebianChangelog.cmake
# Sections are "## VERSION - YYYY-MM-DD", with the time of day in UTC after
# it ("YYYY-MM-DD HH:MM") when two releases share a day: the newest entry
# must be the latest. "- " items become "  * " items.
file(STRINGS "${INPUT}" lines ENCODING UTF-8)
set(out "")
set(trailer "")
foreach(line IN LISTS lines)
  if(line MATCHES "^## ([0-9.]+) - ([0-9]+-[0-9]+-[0-9]+( [0-9]+:[0-9]+)?)$")
    set(version "${CMAKE_MATCH_1}")
    execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2}" OUTPUT_VARIABLE when
                    RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${INPUT}: cannot read the date of ${version}")
    endif()
    string(APPEND out "${trailer}${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(trailer "\n -- ${MAINTAINER}  ${when}\n\n")
  elseif(trailer AND line MATCHES "^- (.*)")
    string(APPEND out "  * ${CMAKE_MATCH_1}\n")
  elseif(trailer AND line MATCHES "^  +(.*)")
    string(APPEND out "    ${CMAKE_MATCH_1}\n")
  elseif(trailer AND NOT line STREQUAL "")
    string(APPEND out "  * ${line}\n")
  endif()
endforeach()
if(NOT trailer)
  message(FATAL_ERROR "${INPUT} has no \"## VERSION - YYYY-MM-DD\" section")
endif()
string(REGEX REPLACE "\n\n$" "\n" trailer "${trailer}")
file(WRITE "${OUTPUT}" "${out}${trailer}")

# cmake -DCHANGELOG=CHANGELOG.md -DOUTPUT=FILE -DPACKAGE=NAME -DVERSION=X.Y.Z
#       -DCONTACT="Name <mail>" -P debian_changelog.cmake
# Writes a Debian changelog with one entry per dated "## [X.Y.Z] - YYYY-MM-DD"
# section of CHANGELOG.md, newest first, each pointing at that file for the
# details. The newest entry must be VERSION, as the package's version is.

# "Mon, 21 Dec 2026 00:00:00 +0000" from 2026-12-21.
function(rfc2822_date iso out)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" ignored "${iso}")
  math(EXPR year "${CMAKE_MATCH_1}")
  math(EXPR month "${CMAKE_MATCH_2}")
  math(EXPR day "${CMAKE_MATCH_3}")
  # Sakamoto's day of the week: 0 is Sunday.
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR m "${month} - 1")
  list(GET offsets ${m} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${year} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${m} month_name)
  set(${out} "${weekday_name}, ${CMAKE_MATCH_3} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

file(STRINGS "${CHANGELOG}" headings REGEX "^## \\[[0-9.]+\\] - [0-9-]+$")
set(text "")
set(newest "")
foreach(heading IN LISTS headings)
  string(REGEX MATCH "^## \\[([0-9.]+)\\] - ([0-9-]+)$" ignored "${heading}")
  set(version "${CMAKE_MATCH_1}")
  rfc2822_date("${CMAKE_MATCH_2}" date)
  if(newest STREQUAL "")
    set(newest "${version}")
  endif()
  string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n"
         "  * Release ${version}; /usr/share/doc/${PACKAGE}/CHANGELOG.md says what\n"
         "    it changed.\n\n -- ${CONTACT}  ${date}\n\n")
endforeach()
if(NOT newest STREQUAL VERSION)
  message(FATAL_ERROR "${CHANGELOG}: the newest dated section is \"${newest}\", "
                      "not the project's version ${VERSION}")
endif()
string(STRIP "${text}" text)
file(WRITE "${OUTPUT}" "${text}\n")

# Makes one man page from a markdown reference, run as
#   cmake -DLOWDOWN=... -DMD=doc.md -DMAN=name.N -DNAME=name -DSECTION=N
#         -DVERSION=... -DDATE=... -DSEE_ALSO="a(1),b(5)" -P man_page.cmake
# and compressed beside it as name.N.gz.
# The reference's first line, "# name: what it is" (or "# Title"), becomes
# the NAME section
# and its text up to the first "##" heading the DESCRIPTION; each "##"
# heading starts a section, each "###" a subsection.
foreach(var LOWDOWN MD MAN NAME SECTION VERSION DATE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "man_page.cmake: ${var} not set")
  endif()
endforeach()

file(READ "${MD}" text)
string(REGEX MATCH "^# ([^\n]+)\n" head "${text}")
if(NOT head)
  message(FATAL_ERROR "${MD}: the first line must be a title, \"# name: what it is\"")
endif()
# "# name: what it is", or a plain "# Title", which then says what it is.
set(whatis "${CMAKE_MATCH_1}")
if(whatis MATCHES "^[^:]+: (.+)$")
  set(whatis "${CMAKE_MATCH_1}")
endif()
string(LENGTH "${head}" head_length)
string(SUBSTRING "${text}" ${head_length} -1 body)
file(WRITE "${MAN}.md" "${body}")

string(TOUPPER "${NAME}" title)
execute_process(
  COMMAND "${LOWDOWN}" -s -Tman --nroff-nolinks
          -M "title=${title}" -M "section=${SECTION}" -M "date=${DATE}"
          -M "source=Corvelline ${VERSION}" -M "volume=Corvelline Manual"
          -M shiftheadinglevelby=-1 "${MAN}.md"
  OUTPUT_VARIABLE page
  RESULT_VARIABLE rc)
file(REMOVE "${MAN}.md")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MD}: lowdown failed (${rc})")
endif()

# Code in bold, the man pages' way of showing literal text (lowdown writes
# \fC, a font that neither mandoc nor a terminal has).
string(REPLACE "\\fC" "\\fB" page "${page}")
# Tables as wide as the page: the first column (a keyword, a code) as wide
# as its text, the others sharing the rest, wrapped to fit (lowdown's
# "expand" makes tbl overrun an 80-column terminal).
string(REPLACE "\ntab(|) expand allbox;\n" "\ntab(|) allbox;\n" page "${page}")
string(REGEX MATCHALL "\nl( l)+\\.\n" formats "${page}")
list(REMOVE_DUPLICATES formats)
foreach(format ${formats})
  string(REPLACE " l" " lx" wide "${format}")
  string(REPLACE "${format}" "${wide}" page "${page}")
endforeach()
# Section headings in capitals, as man pages have them (plain text only).
string(REGEX MATCHALL "\n\\.SH\n[^\n\\]*\n" headings "${page}")
list(REMOVE_DUPLICATES headings)
foreach(heading ${headings})
  string(TOUPPER "${heading}" upper)
  string(REPLACE "${heading}" "${upper}" page "${page}")
endforeach()
# No paragraph macro right after a heading: the heading starts one.
string(REGEX REPLACE "(\n\\.S[HS]\n[^\n]*\n)\\.[LP]P\n" "\\1" page "${page}")
# The NAME line (what whatis and apropos read) and the DESCRIPTION heading
# go after the title line, in place of its paragraph macro.
string(REPLACE "-" "\\-" name_roff "${NAME}")
string(REPLACE "-" "\\-" whatis_roff "${whatis}")
string(FIND "${page}" "\n.TH " th)
if(th LESS 0)
  message(FATAL_ERROR "${MD}: lowdown wrote no title line")
endif()
math(EXPR th "${th} + 1")
string(SUBSTRING "${page}" 0 ${th} before)
string(SUBSTRING "${page}" ${th} -1 after)
string(FIND "${after}" "\n" eol)
math(EXPR eol "${eol} + 1")
string(SUBSTRING "${after}" 0 ${eol} th_line)
string(SUBSTRING "${after}" ${eol} -1 rest)
string(REGEX REPLACE "^\\.[LP]P\n" "" rest "${rest}")
# A page whose text starts with a heading has no text of its own to head.
set(description ".SH DESCRIPTION\n")
if(rest MATCHES "^\\.SH\n")
  set(description "")
endif()
# Ragged right: narrow table columns read better without stretched blanks.
set(page "${before}${th_line}.ad l\n.SH NAME\n${name_roff} \\- ${whatis_roff}\n${description}${rest}")

# SEE ALSO: the other pages, in the page's own section of that name if it
# has one, else in a section of their own at the end.
set(see_also "")
string(REPLACE "," ";" refs "${SEE_ALSO}")
foreach(ref ${refs})
  string(REGEX MATCH "^(.+)\\(([0-9])\\)$" ok "${ref}")
  if(NOT ref STREQUAL "${NAME}(${SECTION})")
    string(APPEND see_also ".BR ${CMAKE_MATCH_1} (${CMAKE_MATCH_2}),\n")
  endif()
endforeach()
if(see_also)
  string(REGEX REPLACE ",\n$" "\n" see_also "${see_also}")
  string(FIND "${page}" "\n.SH\nSEE ALSO\n" own)
  if(own LESS 0)
    string(APPEND page ".SH SEE ALSO\n${see_also}")
  else()
    string(REPLACE "\n.SH\nSEE ALSO\n" "\n.SH\nSEE ALSO\n${see_also}.PP\n" page "${page}")
  endif()
endif()
file(WRITE "${MAN}" "${page}")
execute_process(COMMAND gzip -n -9 -c "${MAN}" OUTPUT_FILE "${MAN}.gz" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${MAN}: gzip failed (${rc})")
endif()

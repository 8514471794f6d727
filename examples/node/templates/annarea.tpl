; annarea.tpl - the announcement of new file echoes (corvel report).
;
; The header keywords are those of annfile.tpl; see there, and
; docs/templates.md for every keyword, section and macro.
AREAPATH ECHO TEXT announce.txt
ATTRIBUTES LOC
FROMNAME Corvelline
TONAME All
SUBJECT New file echoes
MSGSIZE 12K
SUBJECTMSGCOUNT " (&X/&Y)"
; The first lines: &T the TONAME, &E our address, &D today, &I the time.
MESSAGEHEADER
Hello &T,

New file echoes were created at &E on &D, &I:

;

; Once per new echo: &N its tag, &A the link it came from.
CREATESTRINGS
  &N (from &A)
;

; The last lines: &V &W program and version, &E our address.
MESSAGEFOOTER

--- &V &W
 * Origin: Corvelline sample node (&E)
;

CONTINUINGSTRINGS
(continued from the previous message)
;
CONTINUEDSTRINGS
(continued in the next message)
;

COMPLETE.

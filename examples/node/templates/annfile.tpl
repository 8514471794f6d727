; annfile.tpl - the announcement of new files (corvel report, corvel toss -a).
;
; Header keywords say where the report goes and how. Outside sections, lines
; starting with ";" or "%" are comments, and one empty line may follow such a
; line; elsewhere in the header an empty line is an error. %NAME% is replaced
; by the environment variable NAME.
;
; AREAPATH <scope> <kind> <path>
;   scope: ECHO (echomail) or NET (netmail)
;   kind:  TEXT  append to a text file
;          OPUS  *.msg files in a folder (Opus dates), FTS: *.msg, FTS-1 header
;          PKT   a type 2+ packet in a folder (set the PKT... keywords below)
;          JAM   post into a JAM message base (path without extension)
; The sample writes a text file, so the demo can show it. On a live system
; post into your echomail base, for example a JAM base (the path without
; extension; a base that does not exist is created):
;   AREAPATH ECHO JAM msgbase/announce
;   JAMEXPORTFILEPATH msgbase          ; echomail.jam for your JAM tosser
; or into a packet for your uplink's announce echo (put in your values for
; the ones in <>):
;   AREAPATH ECHO PKT outbound-pkt
;   PKTFROMADDR <your address>
;   PKTTOADDR   <your uplink's address>
;   PKTPASSWORD <your packet password with the uplink>
;   PKTAREA     FILE.ANNOUNCE
AREAPATH ECHO TEXT announce.txt
; ATTRIBUTES after AREAPATH: a JAM base has its own attribute bits.
ATTRIBUTES LOC
FROMNAME Corvelline
; FROMADDR <one of your addresses>    ; default: the main address
TONAME All
; The subject is taken as written: macros work in the text lines only.
SUBJECT New files
; A report larger than MSGSIZE is posted in parts; SUBJECTMSGCOUNT is added
; to the subject of each: &X is the part, &Y the number of parts.
MSGSIZE 12K
SUBJECTMSGCOUNT " (&X/&Y)"
; Macros: &N name, &S size, &K description ... Modifiers after a macro: a
; width (&S8), alignment l c r (&S8r), case A U M L (&AU). A width pads a
; shorter value and cuts a longer one, so the name has none: long names
; (LongFileNames Yes) are shown whole. The width of &K is how wide the
; description column is: longer descriptions wrap at blanks and go on in
; LONGFILESTRING lines (the line right after the keyword).
; docs/templates.md describes every keyword, section and macro.
LONGFILESTRING
                      &K56
; Sections: the keyword, its lines, and a line starting with ";" to close it.
; An empty line inside a section is kept as an empty line. A template ends
; with COMPLETE. (a section must not run to the end of the file).
; The first lines: &T the TONAME, &E our address (FROMADDR or the main
; one), &D today's date, &I the time, &V &W program and version.
MESSAGEHEADER
Hello &T,

New files arrived at &E on &D, &I:
;

; Before the files of each echo: &A tag, &F its description.
AREAHEADER

Area &A - &F
-------------------------------------------------------------------------------
;

; The first lines of each file: &N name, &S size in bytes, &K description.
FILESTRINGS
&N, &S bytes
                      &K56
;

; After a file with a magic name (&M), an origin (&O), a replaced file (&R).
MAGICSTRINGS
                      Magic name: &M
;
ORIGINSTRINGS
                      Origin: &O
;
REPLACESTRINGS
                      Replaces: &R
;

; After the files of each echo: &C files, &S bytes in this echo.
AREAFOOTER
-------------------------------------------------------------------------------
&C file(s), &S bytes
;

; &C and &S count all announced files; &V &W program and version, &E our
; address. The "---" and " * Origin:" lines are repeated at the end of
; every part of a report in parts.
MESSAGEFOOTER

Total: &C file(s), &S bytes

--- &V &W
 * Origin: Corvelline sample node (&E)
;

; Heads and tails of the parts of a report in parts.
CONTINUINGSTRINGS
(continued from the previous message)
;
CONTINUEDSTRINGS
(continued in the next message)
;

COMPLETE.

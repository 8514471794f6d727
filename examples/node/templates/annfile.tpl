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
; post into your echomail base, for example:
;   AREAPATH ECHO JAM msgbase/announce
;   JAMEXPORTFILEPATH msgbase          ; echomail.jam for your JAM tosser
; or into a packet for your uplink's announce echo:
;   AREAPATH ECHO PKT outbound-pkt
;   PKTFROMADDR 2:5020/1000
;   PKTTOADDR   2:5020/1
;   PKTPASSWORD UPPASS
;   PKTAREA     FILE.ANNOUNCE
AREAPATH ECHO TEXT announce.txt
; ATTRIBUTES after AREAPATH: a JAM base has its own attribute bits.
ATTRIBUTES LOC
FROMNAME Corvelline
; FROMADDR 2:5020/1000                 ; default: the main address
TONAME All
SUBJECT New files at 2:5020/1000
; A report larger than MSGSIZE is posted in parts; SUBJECTMSGCOUNT is added
; to the subject of each: &X is the part, &Y the number of parts.
MSGSIZE 12K
SUBJECTMSGCOUNT " (&X/&Y)"
; Macros: &N name, &S size, &K description ... Modifiers after a macro: a
; width (&N12), alignment l c r (&S8r), case A U M L (&AU). The width of
; &K is how wide the description column is: longer descriptions wrap at
; blanks and go on in LONGFILESTRING lines (the line right after the keyword).
LONGFILESTRING
                      &K56
; Sections: the keyword, its lines, and a line starting with ";" to close it.
; An empty line inside a section is kept as an empty line. A template ends
; with COMPLETE. (a section must not run to the end of the file).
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
&N12 &S8r &K56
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

; &C and &S count all announced files. The "---" and " * Origin:" lines are
; repeated at the end of every part of a report in parts.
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

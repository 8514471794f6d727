; STAT.TPL: the statistics report of "corvel stat".
;
; Lines starting with ";" or "%" outside a section are comments. The header
; keywords say where the report goes; the sections below give its text.
; Inside a section a line starting with ";" ends the section.
;
; AREAPATH <NET|ECHO> <TEXT|OPUS|FTS|PKT|JAM> <path>
;   NET OPUS netmail   : netmail *.msg files in the folder "netmail"
;   ECHO JAM msgbase/stat : echomail into a JAM base (no extension)
;   ECHO PKT outbound-pkt : echomail packets (set PKTFROMADDR, PKTTOADDR, PKTAREA)
;   NET TEXT stat.txt  : appended to a plain text file
AREAPATH        NET OPUS netmail
FROMNAME        Corvelline
; Without FROMADDR and TOADDR the report comes from your main address and
; goes to it: to you. To send it elsewhere, put in the address:
; TOADDR        <the address it goes to>
TONAME          Sysop
SUBJECT         File echo statistics
; Attributes of the messages (PVT, K/S, LOC, CRA, HLD, ...).
ATTRIBUTES      PVT LOC
; A report longer than MSGSIZE bytes is split; SUBJECTMSGCOUNT is appended
; to the subject of each part (&X part number, &Y number of parts).
MSGSIZE         16K
SUBJECTMSGCOUNT " (&X/&Y)"
; The reports, in the order they appear: AREASBYFILES, AREASBYSIZE,
; NODESBYFILES, NODESBYSIZE (up to four; any other word leaves a slot empty).
STATISTICS      AREASBYFILES AREASBYSIZE NODESBYFILES NODESBYSIZE
;
; Macros: &X, then modifiers: a width (&A20), alignment l/c/r (&I6r, &I06r
; pads with zeros), case A/U/M/L (&AU upper case). A width cuts a longer
; value: &A30 shows the first 30 characters of a longer echo tag.
; docs/templates.md describes every keyword, section and macro.
;
; MESSAGEHEADER and every ...HEADER: &T to name, &D date, &I time,
;   &A date and &B time of the oldest counter, &E from address,
;   &F from name, &V program, &W version.
MESSAGEHEADER
 File echo statistics of &E, &D &I
 Counted since &A &B
;
; Report 1: echoes by number of files. ...STRINGS is repeated for each echo:
;   &A tag, &I files in, &P percent of all files in, &X files out,
;   &R percent of all files out, &U dupes.
; ...FOOTER: the header macros except &F, and &C echoes listed,
;   &F total in, &G total out, &H total dupes (over every echo).
AREASBYFILESHEADER

 Echoes by number of files
 ---------------------------------------------------------------------
 Echo                               In      %      Out      %    Dupes
 ---------------------------------------------------------------------
;
AREASBYFILESSTRINGS
 &A30 &I6r &P6r &X8r &R6r &U8r
;
AREASBYFILESFOOTER
 ---------------------------------------------------------------------
 &C5r echoes, total            &F6r        &G8r        &H8r
;
; Report 2: echoes by bytes; the same macros with byte counts.
AREASBYSIZEHEADER

 Echoes by size of files (bytes)
 ---------------------------------------------------------------------
 Echo                               In      %          Out      %      Dupes
 ---------------------------------------------------------------------
;
AREASBYSIZESTRINGS
 &A24 &I12r &P6r &X12r &R6r &U10r
;
AREASBYSIZEFOOTER
 ---------------------------------------------------------------------
 &C5r echoes, total      &F12r        &G12r        &H10r
;
; Report 3: links by number of files. ...STRINGS: &N the link's address,
; then &I, &P, &X, &R, &U as above.
NODESBYFILESHEADER

 Links by number of files
 ---------------------------------------------------------------------
 Link                               In      %      Out      %    Dupes
 ---------------------------------------------------------------------
;
NODESBYFILESSTRINGS
 &N30 &I6r &P6r &X8r &R6r &U8r
;
NODESBYFILESFOOTER
 ---------------------------------------------------------------------
 &C5r links, total             &F6r        &G8r        &H8r
;
; Report 4: links by bytes.
NODESBYSIZEHEADER

 Links by size of files (bytes)
 ---------------------------------------------------------------------
 Link                               In      %          Out      %      Dupes
 ---------------------------------------------------------------------
;
NODESBYSIZESTRINGS
 &N24 &I12r &P6r &X12r &R6r &U10r
;
NODESBYSIZEFOOTER
 ---------------------------------------------------------------------
 &C5r links, total       &F12r        &G12r        &H10r
;
; The first lines of every part after the first, and the last lines of
; every part before the last (followed by the tear and origin lines).
CONTINUINGSTRINGS
 (continued from the previous message)
;
CONTINUEDSTRINGS
 (continued in the next message)
;
; The end of the message: &T, &D, &I, &E, &F from name, &V, &W. A line
; starting with "---" is the tear line, one starting with " * Origin:" the
; origin line; both also close every part but the last.
MESSAGEFOOTER

--- &V &W
 * Origin: Corvelline sample node (&E)
;
COMPLETE.

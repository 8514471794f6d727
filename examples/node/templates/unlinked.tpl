; UNLINKED.TPL: the answer to %UNLINKED, the echoes of the link's groups
; it is not linked to.
;
; Lines starting with ";" are comments. The keyword lines set the message;
; every other line is text. "Complete." anywhere ends the template.
SUBJECT      File echoes you are not linked to
ATTRIBUTES   PVT K/S LOC
; AREASTRING, SPLITSTRING1 and SPLITSTRING2 stay in force for the later
; lists of the same run; AREACHARS and MSGSIZE for this list only.
AREASTRING   &M1 &A30 &G1 &S
AREACHARS    " ><&"
MSGSIZE      16000
SPLITSTRING1 " (continued from the previous message)"
SPLITSTRING2 " (continued in the next message)"
;
; Macros: &T the name the request came from, &E its address, &K our
; address, &C the number of echoes listed, &D &I today and the time.
Hello &T,

&C file echo(es) at &K you may subscribe to and have not:

; #AREAS puts the list here, sorted by tag; BY_GROUP, BY_DESC, BY_ACCESS
; and REVERSED sort it otherwise.
#AREAS

--- &V &W

; NOTIFY.TPL: the notification "corvel notify" sends each link: its
; settings, its traffic and the file echoes it is linked to. The file
; manager robot answers %INFO with it too.
;
; Lines starting with ";" are comments. The keyword lines below set the
; message; every other line is text. "Complete." anywhere ends the template.
SUBJECT      Your file echo settings
ATTRIBUTES   PVT K/S LOC
; FROMNAME and FROMADDR replace &F ("Corvelline") and &K (our address
; towards the link) from the line they stand on.
FROMNAME     Corvelline
; The list lines: &M the mark, &A the tag, &G the group, &S the
; description, each with its width.
AREASTRING   &M1 &A30 &G1 &S
; The marks of an echo the link only receives, only sends, does both.
AREACHARS    " ><&"
; A list that does not fit MSGSIZE bytes is split over several messages,
; the subject ending in [1/2], [2/2]; these lines join the parts.
MSGSIZE      16000
SPLITSTRING1 " (continued from the previous message)"
SPLITSTRING2 " (continued in the next message)"
;
; Macros: &T the link's sysop, &E its address, &K our address, &A its
; archiver, &B every archiver we have, &P its pack type, &R "Yes" when it
; wants notifications, &U "Yes" when it is passive, &D &I the day and time
; its counters start, &Q &S files and bytes it sent us, &N &L files and
; bytes we sent it, &C the number of echoes listed, &V &W program, version.
Hello &T,

this is the file echo processor of &K with your settings.

  Address          : &E
  Archiver         : &A (we have: &B)
  Bundles          : &P
  Notifications    : &R
  Passive          : &U

Your traffic since &D &I:
  received from you: &Q files, &S bytes
  sent to you      : &N files, &L bytes

You are linked to &C file echo(es) ("<" you send, ">" you receive,
"&" both):

; #AREAS puts the list here, sorted by tag; BY_GROUP, BY_DESC, BY_ACCESS
; and REVERSED sort it otherwise.
#AREAS BY_GROUP

--- &V &W

; HELP.TPL: the help message "corvel help" sends each link.
;
; Lines starting with ";" are comments; SUBJECT, ATTRIBUTES and FROMADDR
; set the message, every other line is text. The sender name is always
; "Corvelline".
SUBJECT     How to use our file manager
ATTRIBUTES  PVT K/S LOC
;
; Macros: &T the link's sysop ("System Operator" when it has none), &E its
; address, &K our address towards it, &D today, &I the time, &V &W program
; and version.
Hello &T,

you can change your file echo subscriptions at &K by netmail to
"Filefix", with your manager password as the subject. One command a line:

  +ECHO        subscribe to ECHO (wildcards allowed: +NODE*)
  -ECHO        unsubscribe from ECHO
  %LIST        all echoes you may subscribe to
  %QUERY       the echoes you are subscribed to
  %UNLINKED    the echoes you are not subscribed to
  %AVAIL       the echoes our uplinks offer
  %INFO        your settings and traffic
  %HELP        this text

Sent to &E on &D at &I.

--- &V &W

; UNKNOWN.TPL: the answer to a request from a system that is not one of our
; links. Macros: &T its sysop, &E its address, &K the address it wrote to,
; &D the date, &I the time, &V &W program and version.
SUBJECT     Your file manager request
ATTRIBUTES  PVT K/S LOC
Hello &T,

your system &E is not one of the links of &K, so the file manager
cannot serve your request. Please ask the sysop for a link first.

--- &V &W

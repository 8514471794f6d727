; PWDVIOL.TPL: the answer to a request whose subject does not carry the
; link's manager password. Macros: &T the link's sysop, &E its address,
; &K our address, &D the date, &I the time, &V &W program and version.
SUBJECT     Wrong file manager password
ATTRIBUTES  PVT K/S LOC
Hello &T,

the request from &E to the file manager at &K did not carry your manager
password as its subject, so nothing was changed. Please write again with
the right password.

--- &V &W

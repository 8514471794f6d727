; FMGRANSW.TPL: the file manager's answer to a request.
;
; The text before the line "EndHeader" opens the answer, the text after the
; line "BeginFooter" closes it. In between, each keyword line is followed by
; the one line of text that answers that outcome; the answer quotes each
; request line and puts that text below it. The keywords are matched
; exactly, first occurrence anywhere, so "Error" must come before
; "PwdError" and no keyword may appear in the text above it.
;
; Macros: &T the link's sysop, &E its address, &K our address, &D the date,
; &I the time, &F our robot's name, &V &W program and version.
SUBJECT     Reply from the file manager
ATTRIBUTES  PVT K/S LOC
Hello &T,

this is how the file manager at &K handled your request
(&D, &I):

EndHeader
AreaLinked
   Subscribed.
AreasLinked
   Subscribed to:
AreaForwarded
   We do not carry this echo yet; it was requested from our uplink.
AreaNotFound
   No such echo here or at our uplinks.
AreaAlreadyLinked
   You are subscribed to this echo already.
AreaViolation
   This echo is not open to you (group or security level).
AreaUnlinked
   Unsubscribed.
AreasUnlinked
   Unsubscribed from:
AreaFailed
   You were not subscribed to this echo, or it does not exist.
ResendOk
   The file is on its way again.
ResendViolation
   You may not ask for files to be sent again.
ResendNotFound
   No such file in our file base.
RescanOk
   The files of this echo are on their way.
RescanNotFound
   No such echo, or it has no file base here.
RescanViolation
   You may not rescan this echo.
RescanEmpty
   This echo has no files.
RescanIsnotLinked
   Subscribe to this echo before you rescan it.
HelpSent
   The help text was sent in a separate message.
ListSent
   The list of echoes you may subscribe to was sent in a separate message.
QuerySent
   The list of your echoes was sent in a separate message.
UnlinkedSent
   The list of echoes you are not subscribed to was sent in a separate message.
AvailSent
   The list of our uplinks' echoes was sent in a separate message.
InfoSent
   Your settings were sent in a separate message.
PauseOn
   Your link is passive now: no files until you resume it.
PauseOff
   Your link is active again.
PauseDisabled
   Your link may not be switched passive.
NotifyOn
   You will receive notification messages.
NotifyOff
   You will not receive notification messages.
NotifyDisabled
   Your notification setting cannot be changed by request.
TickModeAdv
   You will receive advanced TIC files.
TickModeNorm
   You will receive normal TIC files.
TickModeNone
   You will receive no TIC files at all.
TickModeDisable
   Your TIC mode cannot be changed by request.
PackNone
   Files and TICs will be sent unpacked.
PackTIC
   TIC files will be sent packed.
PackAll
   Files and TICs will be sent packed.
ChangePacker
   Bundles will be packed with
PackerNotFound
   We have no archiver of that name.
QueryPackers
   Archivers you may choose:
PwdChange
   The password was changed.
Error
   Unknown option; send the help command for the list.
PwdError
   Passwords must have at least 4 characters.
BeginFooter
Commands are answered in the order written. Your settings and echoes
are unchanged where no answer says otherwise.

--- &V &W

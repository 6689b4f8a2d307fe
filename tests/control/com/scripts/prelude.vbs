' Wine's VBScript CreateObject needs a host service provider that cscript lacks; the host's own
' CreateObject creates by ProgID all the same.
Set card = WScript.CreateObject("Pavona.RfCard.1")

WScript.Echo out
If failed = 0 Then WScript.Quit 0 Else WScript.Quit 1

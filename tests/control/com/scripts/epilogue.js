WScript.Echo(out);
WScript.Quit(failed == 0 ? 0 : 1);

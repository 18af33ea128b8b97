# ZUNTA_Setup.exe: Win32 entry, embedded payload.

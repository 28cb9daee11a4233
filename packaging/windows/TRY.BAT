@ECHO OFF
REM A dry run of veldrix on the example board and door beside this file: veldrix
REM shows what it reads and what it would post, and writes and removes nothing.
SETLOCAL
SET "VELDRIX_DRIVE_C=%~dp0examples\board\c"
CD /D "%~dp0examples\door"
"%~dp0veldrix.exe" --dry-run --verbose
SET STATUS=%ERRORLEVEL%
ECHO.
ECHO veldrix ended with exit status %STATUS% (0: all is well). README.txt says how
ECHO to set veldrix up for your board.
PAUSE
EXIT /B %STATUS%

@ECHO OFF
REM Undoes INSTALL.BAT: deletes the scheduled task Veldrix (which needs a command prompt
REM opened with "Run as administrator") and the Startup folder's Veldrix.bat, whichever
REM is there, and ends this user's veldrixw.exe. A run ended in the middle is finished
REM or undone by the next run, as after a crash.
SETLOCAL
SET "STARTUP_FILE=%APPDATA%\Microsoft\Windows\Start Menu\Programs\Startup\Veldrix.bat"
SET STATUS=0
schtasks /query /tn Veldrix >NUL 2>&1
IF ERRORLEVEL 1 GOTO startup
schtasks /end /tn Veldrix >NUL 2>&1
schtasks /delete /f /tn Veldrix
IF ERRORLEVEL 1 (
  ECHO REMOVE.BAT: schtasks could not delete the task Veldrix: it needs a command prompt
  ECHO opened with "Run as administrator".
  SET STATUS=1
) ELSE (
  ECHO REMOVE.BAT: the task Veldrix is deleted.
)
:startup
IF EXIST "%STARTUP_FILE%" (
  DEL "%STARTUP_FILE%"
  ECHO REMOVE.BAT: the Startup folder's Veldrix.bat is deleted.
)
taskkill /f /im veldrixw.exe /fi "USERNAME eq %USERNAME%" >NUL 2>&1
EXIT /B %STATUS%

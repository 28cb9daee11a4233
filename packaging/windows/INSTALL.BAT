@ECHO OFF
REM Starts veldrixw.exe --watch on the door folders given, at each logon from now on
REM and at once: through a scheduled task (in a command prompt opened with "Run as
REM administrator"), or with /STARTUP through this user's Startup folder, which needs
REM no administrator. veldrixw.exe has no window: what it says goes to VELDRIX.LOG
REM beside it. REMOVE.BAT undoes either.
REM   INSTALL.BAT [/STARTUP] FOLDER...
REM The arguments are taken before delayed expansion is on, and used only through it
REM from then on, so that a folder's name may hold spaces, & and ( ); not % or !, which
REM the batch file in the Startup folder, or this one, would take for variables.
SETLOCAL DisableDelayedExpansion
SET COUNT=0
:arguments
IF "%~1"=="" GOTO taken
SET /A COUNT+=1
SET "ARGUMENT%COUNT%=%~1"
SHIFT
GOTO arguments
:taken
SET "PROGRAM=%~dp0veldrixw.exe"
SET "LOG=%~dp0VELDRIX.LOG"
SET "STARTUP_FILE=%APPDATA%\Microsoft\Windows\Start Menu\Programs\Startup\Veldrix.bat"
SETLOCAL EnableDelayedExpansion
SET WAY=task
SET FIRST=1
IF /I "!ARGUMENT1!"=="/STARTUP" (
  SET WAY=startup
  SET FIRST=2
)
IF !COUNT! LSS !FIRST! GOTO usage
IF NOT EXIST "!PROGRAM!" (
  ECHO INSTALL.BAT: !PROGRAM! is not there: run INSTALL.BAT where the ZIP was unpacked
  EXIT /B 2
)
REM The command line, and the same as schtasks reads it inside its quoted /tr, where \"
REM stands for a quote.
SET LINE="!PROGRAM!" --watch --log "!LOG!"
SET TASK_LINE=\"!PROGRAM!\" --watch --log \"!LOG!\"
SET I=!FIRST!
:folders
IF !I! GTR !COUNT! GOTO folders_taken
SET "GIVEN=!ARGUMENT%I%!"
REM The folder as its full path, by going there (VER sets ERRORLEVEL to 0 first); a
REM share's path is full as it stands, and its PUSHD drive would go with the POPD.
VER >NUL
PUSHD "!GIVEN!" 2>NUL
IF ERRORLEVEL 1 GOTO not_a_folder
SET "FOLDER=!CD!"
POPD
IF "!GIVEN:~0,2!"=="\\" SET "FOLDER=!GIVEN!"
REM A root's "C:\" would end in \", which reads as a quote kept: "C:\." is that root.
IF "!FOLDER:~-1!"=="\" SET "FOLDER=!FOLDER!."
SET LINE=!LINE! "!FOLDER!"
SET TASK_LINE=!TASK_LINE! \"!FOLDER!\"
SET /A I+=1
GOTO folders
:folders_taken
IF !WAY!==startup GOTO startup

schtasks /create /f /tn Veldrix /sc onlogon /rl limited /tr "!TASK_LINE!"
IF ERRORLEVEL 1 (
  ECHO INSTALL.BAT: schtasks could not make the task: it needs a command prompt opened
  ECHO with "Run as administrator", and the line at most 261 characters. INSTALL.BAT
  ECHO /STARTUP needs neither.
  EXIT /B 1
)
REM A task that schtasks makes stops after 72 hours, and on battery power; PowerShell
REM (Windows 8 and later) lifts both. Without it, Task Scheduler's own window can.
powershell -NoProfile -NonInteractive -Command "Set-ScheduledTask -TaskName Veldrix -Settings (New-ScheduledTaskSettingsSet -ExecutionTimeLimit ([TimeSpan]::Zero) -AllowStartIfOnBatteries -DontStopIfGoingOnBatteries) | Out-Null" 2>NUL
IF ERRORLEVEL 1 (
  ECHO INSTALL.BAT: without PowerShell the task stops after 72 hours: in Task Scheduler,
  ECHO Veldrix, Properties, Settings, clear "Stop the task if it runs longer than".
)
schtasks /run /tn Veldrix >NUL
ECHO INSTALL.BAT: the task Veldrix watches from each logon on, and runs now:
ECHO !LINE!
EXIT /B 0

:startup
ECHO @ECHO OFF> "!STARTUP_FILE!"
IF NOT EXIST "!STARTUP_FILE!" (
  ECHO INSTALL.BAT: cannot write !STARTUP_FILE!
  EXIT /B 1
)
>> "!STARTUP_FILE!" ECHO REM Made by INSTALL.BAT /STARTUP; REMOVE.BAT removes it.
>> "!STARTUP_FILE!" ECHO START "" !LINE!
START "" !LINE!
ECHO INSTALL.BAT: !STARTUP_FILE! starts the watch at each logon; it runs now:
ECHO !LINE!
EXIT /B 0

:not_a_folder
ECHO INSTALL.BAT: "!GIVEN!" is not a folder
EXIT /B 2

:usage
ECHO usage: INSTALL.BAT [/STARTUP] FOLDER...
ECHO   starts veldrixw.exe --watch on the door folders at each logon: a scheduled task,
ECHO   made in a command prompt opened with "Run as administrator"; with /STARTUP, for
ECHO   this user alone through the Startup folder, with no administrator needed.
EXIT /B 2

@echo off
rem The first try on Windows: two emulated cash registers (regemu.exe) on
rem this computer's loopback address, a backup of the first, a restore of it
rem into the second (which held other memory), and a comparison. No COM port
rem and no real register is touched. Double-click it, or run it in cmd.
rem Exit status 0 when every step worked, 1 otherwise.
setlocal EnableExtensions
set "HERE=%~dp0"
set "MEMXFR=%HERE%memxfr.exe"
set "REGEMU=%HERE%regemu.exe"
set "PID1="
set "PID2="
set "STEP=starting"

echo memxfr demonstration
echo ====================
echo.
echo Two emulated cash registers start on this computer (regemu.exe, on the
echo loopback address 127.0.0.1); memxfr backs up the first, restores the
echo backup into the second, and compares. No COM port is opened.
echo.
if not exist "%MEMXFR%" goto missing
if not exist "%REGEMU%" goto missing

rem A working folder beside this file, or under %TEMP% when that folder
rem cannot be written (a read-only share, Program Files).
call :use_folder "%HERE%memxfr-demo"
if errorlevel 1 call :use_folder "%TEMP%\memxfr-demo"
if errorlevel 1 goto no_folder
cd /d "%WORK%"
del /q nvr.bin fram.bin fram.bin.sha256 fram.bin.undo-* emu1.* emu2.* 2>nul
rem The demo's own settings: the built-in ones, whatever memxfr.ini holds.
echo [memxfr]> demo.ini
set "MEMXFR_SETTINGS=%WORK%\demo.ini"
set "MEMXFR_REPORT="
echo The demonstration's files go into %WORK%
echo.

set "STEP=starting register 1"
echo --- Starting register 1: an emulated register with 32 KiB of FRAM
call :start_emu emu1 7
if errorlevel 1 goto failed
set "URL1=%URL%"
set "PID1=%PID%"
echo     It serves on %URL1% (process %PID1%); memxfr takes that address
echo     where a real register's port would be (COM3).
echo.

set "STEP=1 of 3, the backup"
echo --- Step 1 of 3: back up register 1 into nvr.bin and fram.bin
echo     memxfr %URL1% 115200 R nvr.bin fram.bin
"%MEMXFR%" %URL1% 115200 R nvr.bin fram.bin
if errorlevel 1 goto failed
echo     Done: nvr.bin (4096 bytes) and fram.bin (32768 bytes) hold its memory,
echo     and fram.bin.sha256 their checksums, all in %WORK%
echo.

set "STEP=starting register 2"
echo --- Starting register 2: another emulated register, with other memory
call :start_emu emu2 8
if errorlevel 1 goto failed
set "URL2=%URL%"
set "PID2=%PID%"
echo     It serves on %URL2% (process %PID2%).
echo.

set "STEP=2 of 3, the restore"
echo --- Step 2 of 3: restore the backup into register 2
echo     memxfr %URL2% 115200 W nvr.bin fram.bin
"%MEMXFR%" %URL2% 115200 W nvr.bin fram.bin
if errorlevel 1 goto failed
set "UNDO_NVR="
for %%f in (fram.bin.undo-*.nvr.bin) do set "UNDO_NVR=%%f"
if not defined UNDO_NVR goto no_undo
set "UNDO_FRAM=%UNDO_NVR:.nvr.bin=.bin%"
echo     Done. Before writing, memxfr kept what register 2 held as an undo pair
echo     beside fram.bin:
echo       %UNDO_NVR%
echo       %UNDO_FRAM%
echo     This command would put register 2 back as it was:
echo       memxfr %URL2% 115200 W %UNDO_NVR% %UNDO_FRAM%
echo.

set "STEP=3 of 3, the comparison"
echo --- Step 3 of 3: compare register 2 with the backup (nothing is written)
echo     memxfr %URL2% 115200 V nvr.bin fram.bin
"%MEMXFR%" %URL2% 115200 V nvr.bin fram.bin
if errorlevel 1 goto failed
echo     Done: register 2 now holds the backup of register 1.
echo.

call :stop_emus
echo The emulated registers are stopped. Their backup and the undo pair stay in
echo %WORK%
echo.
echo --- Next, with a real register
echo Find its COM port: open Device Manager (right-click the Start button,
echo Device Manager) and look under "Ports (COM & LPT)", for example
echo "USB Serial Port (COM3)". memxfr also lists the ports it finds when a
echo port cannot be opened. Then, in a Command Prompt, go to memxfr's folder
echo (or put that folder on PATH) and type, with the register's port and speed:
echo.
echo   cd /d "%HERE%"
echo   memxfr COM3 115200 R nvr.bin fram.bin     back up
echo   memxfr COM3 115200 W nvr.bin fram.bin     restore (keeps an undo pair first)
echo   memxfr COM3 115200 V nvr.bin fram.bin     compare
echo.
echo README.txt says more; memxfr --help lists the settings.
call :pause_if_clicked
exit /b 0

:missing
echo memxfr.exe and regemu.exe must be in the same folder as demo.cmd
echo (%HERE%): unpack the whole zip file, then run demo.cmd there.
call :pause_if_clicked
exit /b 1

:no_folder
echo Cannot make a working folder, neither "%HERE%memxfr-demo" nor
echo "%TEMP%\memxfr-demo": free some disk space, or unpack the zip file into
echo a folder you can write to.
call :pause_if_clicked
exit /b 1

:no_undo
echo memxfr wrote register 2 but left no undo pair (fram.bin.undo-*) in %WORK%
:failed
echo.
echo The demonstration FAILED at: %STEP%. The messages above say why.
call :stop_emus
call :pause_if_clicked
exit /b 1

rem --- subroutines ------------------------------------------------------

rem :use_folder FOLDER: WORK := FOLDER when a file can be written there.
:use_folder
set "WORK=%~1"
if not exist "%WORK%\" mkdir "%WORK%" 2>nul
echo probe> "%WORK%\probe.tmp" 2>nul
if not exist "%WORK%\probe.tmp" exit /b 1
del "%WORK%\probe.tmp"
exit /b 0

rem :start_emu NAME SEED: starts regemu in the background; URL and PID say
rem where it serves and which process it is.
:start_emu
set "URL="
set "PID="
"%REGEMU%" --tcp 0 --print-path --detach --pid-file %1.pid --info 600 --seed %2 > %1.url 2> %1.err
if errorlevel 1 goto start_failed
set /p URL=< %1.url
set /p PID=< %1.pid
if not defined URL goto start_failed
if not defined PID goto start_failed
exit /b 0
:start_failed
echo regemu.exe did not start:
type %1.err
exit /b 1

rem :stop_emus: ends the emulators this demonstration started, and only those.
:stop_emus
if defined PID1 taskkill /f /pid %PID1% >nul 2>&1
if defined PID2 taskkill /f /pid %PID2% >nul 2>&1
set "PID1="
set "PID2="
exit /b 0

rem :pause_if_clicked: a window opened by a double-click closes at the end;
rem it waits for a key first, so that the messages can be read.
:pause_if_clicked
echo %CMDCMDLINE% | find /i "%~nx0" >nul 2>&1
if not errorlevel 1 pause
exit /b 0

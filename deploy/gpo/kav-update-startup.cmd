@echo off
rem KAV Module Updater: Group Policy computer startup script.
rem
rem Computer Configuration > Policies > Windows Settings > Scripts > Startup: add this
rem file (no parameters). It runs as SYSTEM and reaches the shares as the computer
rem account, so "Domain Computers" need read access to KAV_SOURCE and the rights on
rem KAV_REPORTS set out below.
rem
rem On each start of Windows: nothing when the registry record already names
rem KAV_VERSION; otherwise copies the updater folder to a local folder that only
rem administrators can write (the updater refuses to start from a UNC path, and it
rem starts INSTDLL.EXE from its own folder), runs it silently on KAV_INSTALL_DIR with
rem a local log and report, and copies both into the computer's own folder of
rem KAV_REPORTS.
rem The script ends with the updater's exit code, 0 when it had nothing to run
rem (the record names this release or a newer one: an older release never runs),
rem or 1603 when it could not run the updater (a wrong setting, the copy failed).
rem
rem The report share. Each computer writes only into KAV_REPORTS\<computer>\, a
rem folder it makes itself and so owns; that folder's files are replaced on each run
rem (KavUpdater-report.json, KavUpdater.log, KavUpdater-startup.log). Any computer's
rem administrator acts as that computer's account on the share, so the rights must
rem keep one computer from touching another's reports. On the shared folder
rem (Properties > Security > Advanced, inheritance disabled):
rem   Administrators, SYSTEM       Full control       this folder, subfolders and files
rem   the readers of the reports   Read and execute   this folder, subfolders and files
rem   Domain Computers             Traverse folder / execute file, List folder /
rem                                read data, Read attributes and Create folders /
rem                                append data, nothing else: this folder only
rem   CREATOR OWNER                Modify             subfolders and files only
rem (the rights Windows documents for the root of redirected folders), and share
rem permissions that leave it to these (Domain Computers: Change). So a
rem computer can make folders but no file at the top; in the folder it made, it
rem alone (and the administrators) can write; and it has no right at all in another
rem computer's folder: no "Create files / write data", "Write", "Delete" or
rem "Delete subfolders and files" there, so it can neither add, replace, rename nor
rem delete another's reports. Never grant Domain Computers "Delete subfolders and
rem files" or any right on "subfolders and files": either would give every computer
rem every other's reports. What rights cannot stop is a computer making a folder under
rem another's name before that one does: the rightful computer then cannot write
rem there (its local startup log says so). Trust a folder only when its owner is the
rem computer's account (CORP\PC-042$ for PC-042); in PowerShell, the folders to
rem delete are
rem   Get-ChildItem \\fileserver\kav-reports$ -Directory |
rem     Where-Object { (Get-Acl $_.FullName).Owner -ne ('CORP\' + $_.Name + '$') }

setlocal EnableExtensions DisableDelayedExpansion

rem ---- Set by the administrator ------------------------------------------------
rem The release's updater folder: KavUpdater.exe, payloads, SHA256SUMS(.sig), INSTDLL.EXE.
set "KAV_SOURCE=\\fileserver\software$\KAV\KavUpdater-1.0.0\updater"
rem The product's installation folder, given to the updater with /dir: the
rem product's default below; set the folder where the product lives elsewhere (a
rem full path with its drive letter, without a double quote). The script runs as
rem SYSTEM, whose HKCU is its own hive (HKEY_USERS\S-1-5-18), not a user's: the
rem product's per-user "Run Directory" value is not there, so without /dir every
rem run would end 1605 (installation not found).
set "KAV_INSTALL_DIR=C:\Program Files\Tarvex\KAV"
rem Where each computer leaves its report and logs, one folder per computer (empty:
rem keep them local only). The rights it needs are set out at the top.
set "KAV_REPORTS=\\fileserver\kav-reports$"
rem The release's version: the record's Release value after a successful run. A
rem record of this version or a newer one (compared as dotted numbers) is done.
set "KAV_VERSION=1.0.0"
rem Registry view of the record: 32 for the i686 updater (the one users run), 64 for x64.
set "KAV_REG_VIEW=32"
rem Another updater running (1618) or INSTDLL.EXE held by a scanner (32): tries in all.
set "KAV_ATTEMPTS=3"
set "KAV_RETRY_SECONDS=30"
rem ------------------------------------------------------------------------------

set "KAV_KEY=HKLM\SOFTWARE\Tarvex\KAV Module Updater"
set "KAV_STAGE=%ProgramFiles%\Tarvex\KAV Module Updater\updater"
set "KAV_LOG=%SystemRoot%\Logs\KavUpdater.log"
set "KAV_REPORT=%SystemRoot%\Logs\KavUpdater-report.json"
set "KAV_SCRIPT_LOG=%SystemRoot%\Logs\KavUpdater-startup.log"

> "%KAV_SCRIPT_LOG%" echo %DATE% %TIME% KAV update startup script on %COMPUTERNAME%

if "%KAV_REG_VIEW%"=="32" goto :view_ok
if "%KAV_REG_VIEW%"=="64" goto :view_ok
>> "%KAV_SCRIPT_LOG%" echo KAV_REG_VIEW must be 32 or 64.
exit /b 1603
:view_ok
if "%KAV_INSTALL_DIR%"=="" (
  >> "%KAV_SCRIPT_LOG%" echo KAV_INSTALL_DIR must name the product's installation folder.
  exit /b 1603
)

rem The record's Release value in the updater's registry view. Only the line of
rem type REG_SZ is taken: the key's own line ("HKEY_...\KAV Module Updater") has
rem "Module" as its second token.
set "KAV_RELEASE="
for /f "tokens=2,*" %%A in ('reg query "%KAV_KEY%" /v Release /reg:%KAV_REG_VIEW% 2^>nul') do (
  if "%%A"=="REG_SZ" set "KAV_RELEASE=%%B"
)
rem Greater than or equal, as dotted numbers: a newer release's record is not
rem undone by an older release's script still assigned. PowerShell reads both
rem versions from the environment, so no character of the value is parsed as code;
rem a value that is no version is not done.
if not defined KAV_RELEASE goto :not_done
powershell.exe -NoProfile -NonInteractive -Command "try { if ([version]$env:KAV_RELEASE -ge [version]$env:KAV_VERSION) { exit 0 } } catch { }; exit 1" > nul 2>&1
if errorlevel 1 goto :not_done
>> "%KAV_SCRIPT_LOG%" echo The record names this release or a newer one: nothing to do.
exit /b 0
:not_done

rem /MIR makes the local folder exactly the release's: no payload of an older
rem release stays beside the new list. Codes 8 and above are robocopy's failures.
>> "%KAV_SCRIPT_LOG%" echo Copying the updater folder to the local stage.
robocopy "%KAV_SOURCE%" "%KAV_STAGE%" /MIR /R:2 /W:10 /NP /NJH >> "%KAV_SCRIPT_LOG%" 2>&1
if errorlevel 8 (
  >> "%KAV_SCRIPT_LOG%" echo The updater folder could not be copied: nothing was run.
  call :publish
  exit /b 1603
)
if not exist "%KAV_STAGE%\KavUpdater.exe" (
  >> "%KAV_SCRIPT_LOG%" echo KavUpdater.exe is not in the copied folder: nothing was run.
  call :publish
  exit /b 1603
)

rem A report left by an earlier run must not pass as this run's.
if exist "%KAV_REPORT%" del /f /q "%KAV_REPORT%"

set /a "KAV_ATTEMPT=1"
:run
>> "%KAV_SCRIPT_LOG%" echo Running the updater, attempt %KAV_ATTEMPT% of %KAV_ATTEMPTS%.
pushd "%KAV_STAGE%"
"%KAV_STAGE%\KavUpdater.exe" /silent /dir="%KAV_INSTALL_DIR%" /log="%KAV_LOG%" /report="%KAV_REPORT%" >> "%KAV_SCRIPT_LOG%" 2>&1
set "KAV_RC=%ERRORLEVEL%"
popd
>> "%KAV_SCRIPT_LOG%" echo The updater ended with exit code %KAV_RC%.
if not "%KAV_RC%"=="1618" if not "%KAV_RC%"=="32" goto :ran
if %KAV_ATTEMPT% GEQ %KAV_ATTEMPTS% goto :ran
set /a "KAV_ATTEMPT+=1"
rem ping waits without a console, which timeout.exe needs and a startup script
rem lacks; n pings are n-1 seconds apart.
set /a "KAV_PINGS=KAV_RETRY_SECONDS+1"
ping -n %KAV_PINGS% 127.0.0.1 > nul
goto :run

:ran
call :publish
exit /b %KAV_RC%

rem Copies the report, the updater's log and this script's log into this computer's
rem own folder of the report share, making it on the first run (the share's rights
rem let a computer make folders and write only in those it made). A file that
rem cannot be copied there (a folder of that name that another computer made first,
rem a share that is down) is said in this script's log, which stays on the computer.
:publish
if "%KAV_REPORTS%"=="" exit /b 0
set "KAV_MINE=%KAV_REPORTS%\%COMPUTERNAME%"
if not exist "%KAV_MINE%\" mkdir "%KAV_MINE%" >> "%KAV_SCRIPT_LOG%" 2>&1
call :put "%KAV_REPORT%" KavUpdater-report.json
call :put "%KAV_LOG%" KavUpdater.log
call :put "%KAV_SCRIPT_LOG%" KavUpdater-startup.log
exit /b 0

:put
if not exist "%~1" exit /b 0
copy /y "%~1" "%KAV_MINE%\%~2" > nul 2>&1
if not errorlevel 1 exit /b 0
>> "%KAV_SCRIPT_LOG%" echo Could not copy %~2 to %KAV_MINE%: see the rights at the top of this script.
exit /b 0

@echo off
rem KAV Module Updater: Group Policy computer startup script.
rem
rem Computer Configuration > Policies > Windows Settings > Scripts > Startup: add this
rem file (no parameters). It runs as SYSTEM and reaches the shares as the computer
rem account, so "Domain Computers" need read access to KAV_SOURCE and may create
rem files in KAV_REPORTS.
rem
rem On each start of Windows: nothing when the registry record already names
rem KAV_VERSION; otherwise copies the updater folder to a local folder that only
rem administrators can write (the updater refuses to start from a UNC path, and it
rem starts INSTDLL.EXE from its own folder), runs it silently with a local log and
rem report, and copies both to KAV_REPORTS as <computer>.log and <computer>.json.
rem The script ends with the updater's exit code, 0 when it had nothing to run,
rem or 1603 when it could not run the updater (a wrong setting, the copy failed).

setlocal EnableExtensions DisableDelayedExpansion

rem ---- Set by the administrator ------------------------------------------------
rem The release's updater folder: KavUpdater.exe, payloads, SHA256SUMS(.sig), INSTDLL.EXE.
set "KAV_SOURCE=\\fileserver\software$\KAV\KavUpdater-1.0.0\updater"
rem Where each computer leaves its report and log (empty: keep them local only).
set "KAV_REPORTS=\\fileserver\kav-reports$"
rem The release's version: the record's Release value after a successful run.
set "KAV_VERSION=1.0.0"
rem Registry view of the record: 32 for the i686 updater (the one users run), 64 for x64.
set "KAV_REG_VIEW=32"
rem Another updater running (1618) or INSTDLL.EXE held by a scanner (9): tries in all.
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

rem The record's Release value in the updater's registry view. Only the line of
rem type REG_SZ is taken: the key's own line ("HKEY_...\KAV Module Updater") has
rem "Module" as its second token.
set "KAV_RELEASE="
for /f "tokens=2,*" %%A in ('reg query "%KAV_KEY%" /v Release /reg:%KAV_REG_VIEW% 2^>nul') do (
  if "%%A"=="REG_SZ" set "KAV_RELEASE=%%B"
)
rem Compared with delayed expansion, so that no character of the value is parsed.
setlocal EnableDelayedExpansion
if "!KAV_RELEASE!"=="!KAV_VERSION!" (
  endlocal
  >> "%KAV_SCRIPT_LOG%" echo The record already names this release: nothing to do.
  exit /b 0
)
endlocal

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
"%KAV_STAGE%\KavUpdater.exe" /silent /log="%KAV_LOG%" /report="%KAV_REPORT%" >> "%KAV_SCRIPT_LOG%" 2>&1
set "KAV_RC=%ERRORLEVEL%"
popd
>> "%KAV_SCRIPT_LOG%" echo The updater ended with exit code %KAV_RC%.
if not "%KAV_RC%"=="1618" if not "%KAV_RC%"=="9" goto :ran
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

rem Copies the report, the updater's log and this script's log to the report share.
:publish
if "%KAV_REPORTS%"=="" exit /b 0
if exist "%KAV_REPORT%" copy /y "%KAV_REPORT%" "%KAV_REPORTS%\%COMPUTERNAME%.json" > nul
if exist "%KAV_LOG%" copy /y "%KAV_LOG%" "%KAV_REPORTS%\%COMPUTERNAME%.log" > nul
copy /y "%KAV_SCRIPT_LOG%" "%KAV_REPORTS%\%COMPUTERNAME%.startup.log" > nul
exit /b 0

# Intune detection script for the KAV Module Updater (Win32 app, custom detection).
#
# Detected when the updater's registry record names this release or a newer one
# (compared as versions, so that an older release still assigned never undoes a
# newer one's update): Intune counts
# exit code 0 with something on standard output as "installed", anything else as
# "not installed". Set $Release to the version of the updater folder you wrapped.
#
# The record is read in the updater's own registry view, whatever the bitness
# of the PowerShell that Intune starts ("Run script as 32-bit process" may be
# either): the i686 updater, the one users run, writes the 32-bit view
# (HKLM\SOFTWARE\WOW6432Node\... on 64-bit Windows); set $View to 'Registry64'
# for the x64 updater.
#
# The record says what the last run found. To ask whether every module is still,
# byte for byte, the library the release delivered (a damaged or swapped file
# answers the same version), run "KavUpdater.exe /check /verify /dir=..." as a
# periodic compliance check (a remediation's detection, say): 0 compliant, 1 an
# update would replace a module; its report marks each such module "modified".

$Release = '1.0.0'
$View = 'Registry32'

$ErrorActionPreference = 'Stop'
try {
    $machine = [Microsoft.Win32.RegistryKey]::OpenBaseKey(
        [Microsoft.Win32.RegistryHive]::LocalMachine, [Microsoft.Win32.RegistryView]$View)
    $record = $machine.OpenSubKey('SOFTWARE\Tarvex\KAV Module Updater')
    $found = if ($record) { $record.GetValue('Release') } else { $null }
} catch {
    # A record that cannot be read is not a detected release; Intune then installs,
    # and the updater itself says in its log why the record could not be written.
    exit 1
}

# Greater than or equal as versions: the registry rule's "version comparison". A
# value that is no version is no detected release.
$version = $null
if ($found -is [string] -and [version]::TryParse($found, [ref]$version) -and $version -ge [version]$Release) {
    Write-Output "KAV Module Updater $found"
    exit 0
}
exit 1

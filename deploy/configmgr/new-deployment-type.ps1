# Creates the KAV Module Updater application and its Script Installer deployment type in
# Configuration Manager. Run in a console PowerShell with the ConfigurationManager module,
# from the site drive (for example "Set-Location P01:"). Add the return code 32 (Fast
# Retry) afterwards on the deployment type's Return Codes tab.
#
# -InstallDir is the product's installation folder on the clients, given to the updater
# with /dir; the default is the product's own default folder. The client runs the
# program as SYSTEM, whose HKCU is its own hive (HKEY_USERS\S-1-5-18), not a user's: the
# product's per-user "Run Directory" value is not there, so without /dir every run would
# end 1605 (installation not found). Where the product lives elsewhere, give its folder.

param(
    [Parameter(Mandatory)] [string] $ContentLocation,   # \\server\Sources\KAV\KavUpdater-1.0.0\updater
    [Parameter(Mandatory)] [ValidatePattern('^[0-9]+(\.[0-9]+){2,3}$')] [string] $Release,
    # A full path with its drive letter, without a double quote (the command line quotes it).
    [ValidatePattern('^[A-Za-z]:\\[^"]*$')] [string] $InstallDir = 'C:\Program Files\Tarvex\KAV',
    [switch] $X64Updater                                 # the x64 updater writes the 64-bit registry view
)

$ErrorActionPreference = 'Stop'
$name = "KAV Module Updater $Release"
$install = "KavUpdater.exe /silent /dir=`"$InstallDir`" " +
           '/log="%SystemRoot%\Logs\KavUpdater.log" /report="%SystemRoot%\Logs\KavUpdater-report.json"'

# Release is this version or a newer one (the Version data type compares dotted
# numbers: an older release still deployed never undoes a newer one's update), in
# the updater's own view: without -Is64Bit the clause
# reads the 32-bit view (the console's "associated with a 32-bit application" box).
$detection = New-CMDetectionClauseRegistryKeyValue -Hive LocalMachine `
    -KeyName 'SOFTWARE\Tarvex\KAV Module Updater' -ValueName 'Release' `
    -PropertyType Version -Value -ExpressionOperator GreaterEquals -ExpectedValue $Release `
    -Is64Bit:$X64Updater.IsPresent

New-CMApplication -Name $name -Publisher 'Tarvex' -SoftwareVersion $Release | Out-Null
Add-CMScriptDeploymentType -ApplicationName $name -DeploymentTypeName "$name (silent)" `
    -ContentLocation $ContentLocation -InstallCommand $install `
    -AddDetectionClause $detection `
    -InstallationBehaviorType InstallForSystem -LogonRequirementType WhetherOrNotUserLoggedOn `
    -UserInteractionMode Hidden -MaximumRuntimeMins 30 -EstimatedRuntimeMins 5 | Out-Null

Write-Output "Created '$name'. Add return code 32 (Fast Retry), distribute the content, deploy."

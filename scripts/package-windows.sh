#!/usr/bin/env bash
# Builds the launcher's Windows package, Harrowmere_<version>_x64_en-US.msi,
# from a Windows build's harrowmere-launcher.exe with Debian's msitools (wixl,
# then msibuild for what wixl cannot say), signed with osslsigncode when given
# a certificate. Run it after the Windows build (scripts/test-windows.sh, or a
# Release build for a real release); the build's own `windows-package` target
# runs it too.
#
#   package-windows.sh [--build DIR] [--exe FILE] [--version X.Y.Z] [--out DIR] [--no-strip]
#                      [--sign-cert CERT.pem --sign-key KEY.pem [--timestamp URL]]
#
#   --build      the Windows build folder (default build-win, or HM_WINDOWS_BUILD_DIR)
#   --exe        the launcher executable (default <build>/src/shell/harrowmere-launcher.exe)
#   --version    the package's version (default: the project's version); the
#                executable's version resource must be the same, with a fourth
#                number 0 (0.1.3.0 for 0.1.3), or no package is made
#   --out        where the package goes (default <build>/packaging)
#   --no-strip   package the executable byte for byte (symbols and debug
#                information are stripped otherwise: they are for the studio)
#   --sign-cert  the code-signing certificate (PEM, with its chain) and
#   --sign-key   its private key (PEM): the launcher, the package's helper and
#                the package are Authenticode-signed; without them the package
#                is unsigned (and the script says so)
#   --timestamp  an RFC 3161 time-stamping server for the signatures (default
#                HM_SIGN_TIMESTAMP_URL; none when empty)
#
# Prints the package's path.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${HM_WINDOWS_BUILD_DIR:-$top/build-win}"
exe=""
version=""
out=""
strip=1
sign_cert=""
sign_key=""
timestamp="${HM_SIGN_TIMESTAMP_URL:-}"
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --exe) exe="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --no-strip) strip=0; shift ;;
    --sign-cert) sign_cert="$2"; shift 2 ;;
    --sign-key) sign_key="$2"; shift 2 ;;
    --timestamp) timestamp="$2"; shift 2 ;;
    *) sed -n '2,27p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
exe="${exe:-$build/src/shell/harrowmere-launcher.exe}"
out="${out:-$build/packaging}"
if [[ -z $version ]]; then
  version=$(sed -n 's/^project(harrowmere-launcher VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
fi
# A package version is three numbers (MSI compares the first three).
if ! [[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "package-windows: version must be X.Y.Z, not '$version'" >&2
  exit 2
fi
if [[ ! -f $exe ]]; then
  echo "package-windows: no launcher executable at $exe (build the Windows launcher first)" >&2
  exit 1
fi
if [[ -n $sign_cert$sign_key && ( -z $sign_cert || -z $sign_key ) ]]; then
  echo "package-windows: --sign-cert and --sign-key go together" >&2
  exit 2
fi
for f in "$sign_cert" "$sign_key"; do
  if [[ -n $f && ! -f $f ]]; then
    echo "package-windows: no such file: $f" >&2
    exit 1
  fi
done

# Windows Installer replaces an installed file by version: the package must
# carry the launcher's own, and be that version itself, or an update would
# keep the old file or offer itself again for ever. The fourth number is 0:
# a rebuild of the same package version must never lower the file's version,
# since the installer decides to skip a component whose installed key file is
# newer before the older product's removal takes that file away.
file_version=$(/usr/bin/python3 "$top/packaging/pe-version.py" "$exe") || {
  echo "package-windows: cannot read the version resource of $exe" >&2
  exit 1
}
if [[ $file_version != "$version.0" ]]; then
  echo "package-windows: $exe is version $file_version, not $version.0: build the launcher at the package's version" >&2
  exit 1
fi

mkdir -p "$out"
msi="$out/Harrowmere_${version}_x64_en-US.msi"
stage=$(mktemp -d "$out/.stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
# wixl finds sources relative to the descriptor: stage everything side by side.
cp "$top/packaging/harrowmere.wxs" "$stage/"
cp "$top/icons/icon.ico" "$stage/icon.ico"
cp "$exe" "$stage/harrowmere-launcher.exe"
x86_64-w64-mingw32-gcc-posix -Os -s -municode -mwindows -o "$stage/wait-for-launcher.exe" \
  "$top/packaging/wait-for-launcher.c" -lshell32
if [[ $strip == 1 ]]; then
  x86_64-w64-mingw32-strip "$stage/harrowmere-launcher.exe"
fi

# Authenticode: the launcher and the helper before they go into the package,
# the package once it is complete (any later change would break its signature).
sign() {
  local args=(sign -certs "$sign_cert" -key "$sign_key" -h sha256 -n "Harrowmere")
  # A package's signature also covers its streams' metadata.
  [[ $1 != *.msi ]] || args+=(-add-msi-dse)
  [[ -z $timestamp ]] || args+=(-ts "$timestamp")
  osslsigncode "${args[@]}" -in "$1" -out "$1.signed" >"$stage/sign.log" 2>&1 || {
    cat "$stage/sign.log" >&2
    echo "package-windows: signing $(basename "$1") failed" >&2
    exit 1
  }
  mv -f "$1.signed" "$1"
}
if [[ -n $sign_cert ]]; then
  sign "$stage/harrowmere-launcher.exe"
  sign "$stage/wait-for-launcher.exe"
else
  echo "package-windows: no --sign-cert/--sign-key: the package and the launcher are not signed" >&2
fi

# wixl reports what it ignores (an attribute it has no property for) as a
# warning on standard error and goes on: such a package lacks what the
# descriptor says, so it is refused like a failure.
(cd "$stage" && wixl -a x64 -D Version="$version" -o "$stage/package.msi" harrowmere.wxs 2>"$stage/wixl.log") &&
  ! grep -q "has no property named\|unhandled" "$stage/wixl.log" || {
  cat "$stage/wixl.log" >&2
  echo "package-windows: wixl did not take all of harrowmere.wxs" >&2
  exit 1
}
pkg="$stage/package.msi"
query() {
  msibuild "$pkg" -q "$1"
}

# The launcher's file carries its own version (which is what Windows
# Installer compares with the installed file's) and its language; a hash is
# for unversioned files only.
query "UPDATE \`File\` SET \`Version\` = '$file_version', \`Language\` = '1033' WHERE \`File\` = 'LauncherExe'"
query "DELETE FROM \`MsiFileHash\` WHERE \`File_\` = 'LauncherExe'"

# wixl makes every shortcut advertised (its target a feature); the Start-menu
# entry points at the installed launcher instead, started in its folder.
query "UPDATE \`Shortcut\` SET \`Target\` = '[#LauncherExe]', \`WkDir\` = 'INSTALLDIR' WHERE \`Shortcut\` = 'StartMenuShortcut'"

# The relaunch properties must reach the install's elevated part: they join
# the secure properties wixl already lists for the major upgrade.
secure=$(msiinfo export "$pkg" Property | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }' | tr -d '\r')
if [[ -z $secure ]]; then
  echo "package-windows: wixl wrote no SecureCustomProperties" >&2
  exit 1
fi
query "UPDATE \`Property\` SET \`Value\` = '$secure;AUTOLAUNCHAPP;LAUNCHAPPARGS' WHERE \`Property\` = 'SecureCustomProperties'"

# The major upgrade is one transaction: the older product goes right after
# InstallInitialize (1500), inside the install's script, so a failure later
# on rolls its removal back and the old launcher stays.
query "UPDATE \`InstallExecuteSequence\` SET \`Sequence\` = 1501 WHERE \`Action\` = 'RemoveExistingProducts'"
# A rebuild of the same version replaces the one installed (each build has a
# product code of its own): the upgrade's maximum includes this version
# (1 migrate features + 512 maximum inclusive); the downgrade row's minimum
# stays exclusive.
# (Attributes is part of the row's key: the row is written anew.)
upgrade_code=$(msiinfo export "$pkg" Property | awk -F'\t' '$1 == "UpgradeCode" { print $2 }' | tr -d '\r')
query "DELETE FROM \`Upgrade\` WHERE \`ActionProperty\` = 'WIX_UPGRADE_DETECTED'"
query "INSERT INTO \`Upgrade\` (\`UpgradeCode\`, \`VersionMax\`, \`Attributes\`, \`ActionProperty\`) VALUES ('$upgrade_code', '$version', 513, 'WIX_UPGRADE_DETECTED')"

# The uninstall entry names the install folder (type 51: a property set from
# formatted text, once the folders are resolved).
query "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')"
query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Sequence\`) VALUES ('SetInstallLocation', 1001)"

# Before InstallValidate (1400), where the installer decides which files are
# in use, on an update only: wait for the launcher that handed over
# (wait-for-launcher.c, run from the Binary table: type 2, plus 64 to go on
# whatever it answers).
query "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('WaitForLauncher', 66, 'WaitForLauncher', '\"[INSTALLDIR]harrowmere-launcher.exe\"')"
query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('WaitForLauncher', 'AUTOLAUNCHAPP = \"True\" AND NOT (REMOVE = \"ALL\")', 1399)"

# The relaunch, after InstallFinalize: the installed launcher with exactly
# the arguments handed over, in its folder (type 34: an executable run in the
# folder named by Source; plus 64 + 128: not waited for, whatever it does).
query "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('LaunchApplication', 226, 'INSTALLDIR', '\"[#LauncherExe]\" [LAUNCHAPPARGS]')"
query "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('LaunchApplication', 'AUTOLAUNCHAPP = \"True\" AND NOT (REMOVE = \"ALL\")', 6601)"

# A double-clicked install shows its progress and a finish, a cancel, a
# failure or the programs holding files (dialogs/*.idt); /passive and /qn
# skip the UI sequence, and so these dialogs.
for table in "$top"/packaging/dialogs/*.idt; do
  msibuild "$pkg" -i "$table"
done
# The installer's own messages (a refusal's text) come in ErrorDlg; the
# finish, a cancel and a failure end both UI sequences (ICE20).
query "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('DefaultUIFont', 'HmText')"
query "INSERT INTO \`Property\` (\`Property\`, \`Value\`) VALUES ('ErrorDialog', 'ErrorDlg')"
for ui in InstallUISequence AdminUISequence; do
  query "INSERT INTO \`$ui\` (\`Action\`, \`Sequence\`) VALUES ('ExitDialog', -1)"
  query "INSERT INTO \`$ui\` (\`Action\`, \`Sequence\`) VALUES ('UserExit', -2)"
  query "INSERT INTO \`$ui\` (\`Action\`, \`Sequence\`) VALUES ('FatalError', -3)"
done
query "INSERT INTO \`InstallUISequence\` (\`Action\`, \`Sequence\`) VALUES ('ProgressDlg', 1299)"

if [[ -n $sign_cert ]]; then
  sign "$pkg"
fi
mv -f "$pkg" "$msi"
echo "$msi"

#!/usr/bin/env bash
# Builds the launcher's Windows package, Harrowmere_<version>_x64_en-US.msi,
# from a Windows build's harrowmere-launcher.exe with Debian's msitools (wixl,
# then msibuild for what wixl cannot say). Run it after the Windows build
# (scripts/test-windows.sh, or a Release build for a real release); the
# build's own `windows-package` target runs it too.
#
#   package-windows.sh [--build DIR] [--exe FILE] [--version X.Y.Z] [--out DIR] [--no-strip]
#
#   --build    the Windows build folder (default build-win, or HM_WINDOWS_BUILD_DIR)
#   --exe      the launcher executable (default <build>/src/shell/harrowmere-launcher.exe)
#   --version  the package's version (default: the project's version); tests
#              build a higher one from the same executable
#   --out      where the package goes (default <build>/packaging)
#   --no-strip package the executable byte for byte (symbols and debug
#              information are stripped otherwise: they are for the studio)
#
# Prints the package's path.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${HM_WINDOWS_BUILD_DIR:-$top/build-win}"
exe=""
version=""
out=""
strip=1
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --exe) exe="$2"; shift 2 ;;
    --version) version="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --no-strip) strip=0; shift ;;
    *) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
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

# wixl reports elements it ignores on standard error; a failure is its status.
(cd "$stage" && wixl -a x64 -D Version="$version" -o "$stage/package.msi" harrowmere.wxs 2>"$stage/wixl.log") || {
  cat "$stage/wixl.log" >&2
  exit 1
}
pkg="$stage/package.msi"

# wixl makes every shortcut advertised (its target a feature); the Start-menu
# entry points at the installed launcher instead, started in its folder.
msibuild "$pkg" -q "UPDATE \`Shortcut\` SET \`Target\` = '[#LauncherExe]', \`WkDir\` = 'INSTALLDIR' WHERE \`Shortcut\` = 'StartMenuShortcut'"

# The relaunch properties must reach the install's elevated part: they join
# the secure properties wixl already lists for the major upgrade.
secure=$(msiinfo export "$pkg" Property | awk -F'\t' '$1 == "SecureCustomProperties" { print $2 }' | tr -d '\r')
if [[ -z $secure ]]; then
  echo "package-windows: wixl wrote no SecureCustomProperties" >&2
  exit 1
fi
msibuild "$pkg" -q "UPDATE \`Property\` SET \`Value\` = '$secure;AUTOLAUNCHAPP;LAUNCHAPPARGS' WHERE \`Property\` = 'SecureCustomProperties'"

# Before InstallValidate (1400), where the installer decides which files are
# in use: wait for a launcher that is still ending (wait-for-launcher.c, run
# from the Binary table: type 2, plus 64 to go on whatever it answers).
msibuild "$pkg" -q "INSERT INTO \`CustomAction\` (\`Action\`, \`Type\`, \`Source\`, \`Target\`) VALUES ('WaitForLauncher', 66, 'WaitForLauncher', '\"[INSTALLDIR]harrowmere-launcher.exe\"')"
msibuild "$pkg" -q "INSERT INTO \`InstallExecuteSequence\` (\`Action\`, \`Condition\`, \`Sequence\`) VALUES ('WaitForLauncher', 'NOT (REMOVE = \"ALL\")', 1399)"

mv -f "$pkg" "$msi"
echo "$msi"

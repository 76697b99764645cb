#!/usr/bin/env python3
"""The launcher's Windows package read as Windows Installer reads it.

Wine's msiexec forgives what Windows does not (it overwrites a file whose
hash differs whatever the versions, and runs any sequence), so these checks
read the package's own tables, and the version resource of the executable it
carries, against the rules Windows Installer applies.

    check-package.py tables PACKAGE...
    check-package.py signatures CA_FILE PACKAGE...
    check-package.py refusals PACKAGE_SCRIPT LAUNCHER_EXE
    check-package.py timestamp PACKAGE_SCRIPT LAUNCHER_EXE SIGNING_DIR

`tables` checks each package's tables; `signatures` verifies, with
osslsigncode, the package's Authenticode signature and those of the launcher
and the helper inside it; `refusals` runs the packaging script on what it
must refuse; `timestamp` signs with SIGNING_DIR's certificate and a time
stamp from a time-stamping server of its own on loopback (openssl ts) and
verifies the stamps. Prints every fault and exits 1 if there is one.
"""
import os
import http.server
import re
import shutil
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
PE_VERSION = os.path.join(HERE, "..", "..", "packaging", "pe-version.py")

# Custom action types (CustomAction.Type): the base kind in the low six bits.
EXE_IN_DIRECTORY = 34  # an executable run in the folder named by Source
CONTINUE, ASYNC, IN_SCRIPT = 0x40, 0x80, 0x400
# Upgrade.Attributes.
MIGRATE_FEATURES, ONLY_DETECT, MIN_INCLUSIVE, MAX_INCLUSIVE = 1, 2, 256, 512

faults = []


def check(ok, what):
    if not ok:
        faults.append(what)
    return ok


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def table(package, name):
    """The rows of a table as dictionaries (an empty list when it is absent)."""
    result = run("msiinfo", "export", package, name)
    if result.returncode != 0:
        return []
    lines = result.stdout.replace("\r", "").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def launcher_exe(package, folder):
    run("msiextract", "-C", folder, package, check=True)
    for root, _, files in os.walk(folder):
        if "harrowmere-launcher.exe" in files:
            return os.path.join(root, "harrowmere-launcher.exe")
    return None


def short_long(name):
    """Whether a name is 'SHORT|long' with a valid 8.3 short part."""
    short, bar, _ = name.partition("|")
    return bool(bar) and re.fullmatch(r"[A-Z0-9_~-]{1,8}(\.[A-Z0-9_~-]{1,3})?", short) is not None


GUID = re.compile(r"\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\}")


def check_tables(package):
    name = os.path.basename(package)
    props = {r["Property"]: r["Value"] for r in table(package, "Property")}
    sequence = {r["Action"]: r for r in table(package, "InstallExecuteSequence")}
    ui = {r["Action"]: int(r["Sequence"]) for r in table(package, "InstallUISequence")}
    actions = {r["Action"]: r for r in table(package, "CustomAction")}
    at = {a: int(r["Sequence"]) for a, r in sequence.items()}

    # The launcher's file carries the executable's own version; a versioned
    # file has no hash row (a hash serves unversioned files only).
    with tempfile.TemporaryDirectory() as folder:
        exe = launcher_exe(package, folder)
        if not check(exe is not None, f"{name}: no harrowmere-launcher.exe inside"):
            return
        resource = run(sys.executable, PE_VERSION, exe).stdout.strip()
    files = {r["File"]: r for r in table(package, "File")}
    launcher = files.get("LauncherExe", {})
    check(resource != "", f"{name}: the launcher has no version resource")
    check(launcher.get("Version") == resource,
          f"{name}: File version {launcher.get('Version')!r}, the executable's {resource!r}")
    check(all(r["File_"] != "LauncherExe" for r in table(package, "MsiFileHash")),
          f"{name}: a hash row for the versioned launcher")
    check(props.get("ProductVersion") == resource.rsplit(".", 1)[0],
          f"{name}: ProductVersion {props.get('ProductVersion')!r}, the executable's {resource!r}")

    # One transaction: the older product goes inside the install's script.
    check(at.get("InstallInitialize", 0) < at.get("RemoveExistingProducts", -1) < at.get("InstallFiles", 0),
          f"{name}: RemoveExistingProducts at {at.get('RemoveExistingProducts')}, not between "
          f"InstallInitialize and InstallFiles")

    # The relaunch: after InstallFinalize, immediate (so with the token of the
    # msiexec the launcher started), the installed launcher with exactly the
    # handed-over arguments, in the install folder, not waited for.
    relaunch = actions.get("LaunchApplication", {})
    kind = int(relaunch.get("Type", "0"))
    check(at.get("LaunchApplication", 0) > at.get("InstallFinalize", 0),
          f"{name}: the relaunch does not come after InstallFinalize")
    check(kind & 0x3F == EXE_IN_DIRECTORY and relaunch.get("Source") == "INSTALLDIR",
          f"{name}: the relaunch is type {kind} in {relaunch.get('Source')!r}, not an executable in INSTALLDIR")
    check(relaunch.get("Target") == '"[#LauncherExe]" [LAUNCHAPPARGS]',
          f"{name}: the relaunch runs {relaunch.get('Target')!r}")
    check(kind & (CONTINUE | ASYNC) == CONTINUE | ASYNC and not kind & IN_SCRIPT,
          f"{name}: the relaunch (type {kind}) is not immediate, asynchronous and unwaited")
    update = 'AUTOLAUNCHAPP = "True" AND NOT (REMOVE = "ALL")'
    check(sequence.get("LaunchApplication", {}).get("Condition") == update,
          f"{name}: the relaunch's condition is {sequence.get('LaunchApplication', {}).get('Condition')!r}")

    # The wait for a closing launcher: on an update only, before InstallValidate.
    check(sequence.get("WaitForLauncher", {}).get("Condition") == update,
          f"{name}: the wait's condition is {sequence.get('WaitForLauncher', {}).get('Condition')!r}")
    check(at.get("WaitForLauncher", 10**6) < at.get("InstallValidate", 0),
          f"{name}: the wait does not come before InstallValidate")

    # GUIDs in upper case; every property the execute sequence needs from the
    # command line or the upgrade search is secure.
    guids = [props.get("ProductCode", ""), props.get("UpgradeCode", "")]
    guids += [r["ComponentId"] for r in table(package, "Component")]
    upgrades = table(package, "Upgrade")
    guids += [r["UpgradeCode"] for r in upgrades]
    for guid in guids:
        check(GUID.fullmatch(guid) is not None, f"{name}: GUID {guid!r} is not upper case in braces")
    secure = set(props.get("SecureCustomProperties", "").split(";"))
    wanted = {"AUTOLAUNCHAPP", "LAUNCHAPPARGS"} | {r["ActionProperty"] for r in upgrades}
    check(wanted <= secure, f"{name}: not secure: {sorted(wanted - secure)}")

    # Upgrade rows: everything up to and including this version is replaced;
    # a newer one is only detected (and refused).
    version = props.get("ProductVersion")
    rows = {r["ActionProperty"]: r for r in upgrades}
    up, down = rows.get("WIX_UPGRADE_DETECTED", {}), rows.get("WIX_DOWNGRADE_DETECTED", {})
    check(len(upgrades) == 2 and all(r["UpgradeCode"] == props.get("UpgradeCode") for r in upgrades),
          f"{name}: Upgrade rows {upgrades}")
    check(up.get("VersionMin") == "" and up.get("VersionMax") == version
          and int(up.get("Attributes", "0")) == MIGRATE_FEATURES | MAX_INCLUSIVE,
          f"{name}: the upgrade row {up}")
    down_attributes = int(down.get("Attributes", "0"))
    check(down.get("VersionMin") == version and down.get("VersionMax") == ""
          and down_attributes & ONLY_DETECT and not down_attributes & MIN_INCLUSIVE,
          f"{name}: the downgrade row {down}")

    # The uninstall entry: no repair (its source is gone), the install folder
    # and the publisher.
    check(props.get("ARPNOREPAIR") == "1", f"{name}: ARPNOREPAIR is {props.get('ARPNOREPAIR')!r}")
    location = actions.get("SetInstallLocation", {})
    check(location.get("Type") == "51" and location.get("Source") == "ARPINSTALLLOCATION"
          and location.get("Target") == "[INSTALLDIR]"
          and at.get("CostFinalize", 0) < at.get("SetInstallLocation", -1) < at.get("InstallValidate", 0),
          f"{name}: ARPINSTALLLOCATION is not set from INSTALLDIR once costed: {location}")
    check(props.get("Manufacturer") == "Harrowmere", f"{name}: publisher {props.get('Manufacturer')!r}")

    # short|long names (ICE03).
    names = [("file", files.get("LauncherExe", {}).get("FileName", ""))]
    names += [("folder", r["DefaultDir"]) for r in table(package, "Directory") if r["Directory"] == "INSTALLDIR"]
    names += [("shortcut", r["Name"]) for r in table(package, "Shortcut")]
    for what, value in names:
        check(short_long(value), f"{name}: {what} name {value!r} is not SHORT|long")

    # The dialogs of a double-clicked install: progress before ExecuteAction,
    # the finish (-1) and the fatal error (-3), and the files in use.
    dialogs = {r["Dialog"]: r for r in table(package, "Dialog")}
    controls = {(r["Dialog_"], r["Control"]): r for r in table(package, "Control")}
    events = table(package, "ControlEvent")
    check({"ProgressDlg", "ExitDialog", "UserExit", "FatalError", "FilesInUse"} <= set(dialogs),
          f"{name}: dialogs {sorted(dialogs)}")
    check(ui.get("ProgressDlg", 10**6) < ui.get("ExecuteAction", 0), f"{name}: the UI sequence {ui}")
    for sequence_name in ("InstallUISequence", "AdminUISequence"):
        ends = {r["Action"]: int(r["Sequence"]) for r in table(package, sequence_name)}
        check(ends.get("ExitDialog") == -1 and ends.get("UserExit") == -2 and ends.get("FatalError") == -3,
              f"{name}: {sequence_name} ends with {ends}")
    # The installer's messages: the error dialog of ICE20 (its style bit,
    # ErrorText first, a button for every answer, all alike in size and row).
    error = props.get("ErrorDialog", "")
    check(int(dialogs.get(error, {}).get("Attributes", "0")) & 0x10000 and
          dialogs[error]["Control_First"] == "ErrorText" and (error, "ErrorText") in controls,
          f"{name}: ErrorDialog {error!r} is no error dialog")
    answers = {"A": "ErrorAbort", "C": "ErrorCancel", "I": "ErrorIgnore", "N": "ErrorNo", "O": "ErrorOk",
               "R": "ErrorRetry", "Y": "ErrorYes"}
    got = {e["Control_"]: e["Argument"] for e in events if e["Dialog_"] == error and e["Event"] == "EndDialog"}
    check(got == answers, f"{name}: the error dialog's buttons end with {got}")
    shapes = {(r["Y"], r["Width"], r["Height"]) for (d, c), r in controls.items() if d == error and c in answers}
    check(len(shapes) == 1, f"{name}: the error dialog's buttons differ in shape: {shapes}")
    check(props.get("DefaultUIFont") in {r["TextStyle"] for r in table(package, "TextStyle")},
          f"{name}: DefaultUIFont {props.get('DefaultUIFont')!r} names no text style")
    for d, row in dialogs.items():
        for key in ("Control_First", "Control_Default", "Control_Cancel"):
            check(row[key] == "" or (d, row[key]) in controls, f"{name}: {d}.{key} names no control")
    for (d, c), row in controls.items():
        check(row["Control_Next"] == "" or (d, row["Control_Next"]) in controls,
              f"{name}: {d}.{c} is followed by no control")
    for e in events:
        check((e["Dialog_"], e["Control_"]) in controls, f"{name}: an event of no control: {e}")
    for e in table(package, "EventMapping"):
        check((e["Dialog_"], e["Control_"]) in controls, f"{name}: a mapping to no control: {e}")
    check(any(r["Type"] == "ListBox" and r["Property"] == "FileInUseProcess"
              for (d, _), r in controls.items() if d == "FilesInUse"),
          f"{name}: FilesInUse lists no FileInUseProcess")
    ends = {e["Argument"] for e in events if e["Dialog_"] == "FilesInUse" and e["Event"] == "EndDialog"}
    check(ends == {"Retry", "Ignore", "Exit"}, f"{name}: FilesInUse ends with {sorted(ends)}")
    progress = {(e["Control_"], e["Event"]) for e in table(package, "EventMapping") if e["Dialog_"] == "ProgressDlg"}
    check({("ActionText", "ActionText"), ("ProgressBar", "SetProgress")} <= progress,
          f"{name}: the progress dialog shows {sorted(progress)}")


def verify(ca, path, what):
    result = run("osslsigncode", "verify", "-CAfile", ca, "-in", path)
    check(result.returncode == 0 and "Signature verification: ok" in result.stdout,
          f"{what}: the signature does not verify\n{result.stdout}{result.stderr}")


def check_signatures(ca, package):
    name = os.path.basename(package)
    verify(ca, package, name)
    with tempfile.TemporaryDirectory() as folder:
        exe = launcher_exe(package, folder)
        if check(exe is not None, f"{name}: no harrowmere-launcher.exe inside"):
            verify(ca, exe, f"{name}: harrowmere-launcher.exe")
        helper = os.path.join(folder, "wait-for-launcher.exe")
        with open(helper, "wb") as out:
            subprocess.run(["msiinfo", "extract", package, "Binary.WaitForLauncher"], stdout=out, check=True)
        verify(ca, helper, f"{name}: the helper")


def check_refusals(script, exe):
    with tempfile.TemporaryDirectory() as folder:
        unversioned = os.path.join(folder, "unversioned.exe")
        with open(exe, "rb") as source, open(unversioned, "wb") as out:
            out.write(source.read(4096))
        version = run(sys.executable, PE_VERSION, exe).stdout.strip()
        other = f"{int(version.split('.')[0]) + 1}.0.0"
        own = version.rsplit(".", 1)[0]
        # The same executable with a fourth version number of 1 (the fixed
        # version information, which is what Windows Installer reads).
        build_one = os.path.join(folder, "build-one.exe")
        with open(exe, "rb") as source:
            image = bytearray(source.read())
        fixed = image.find(b"\xbd\x04\xef\xfe")
        ls = int.from_bytes(image[fixed + 12 : fixed + 16], "little")
        image[fixed + 12 : fixed + 16] = ((ls & 0xFFFF0000) | 1).to_bytes(4, "little")
        with open(build_one, "wb") as out:
            out.write(image)
        cases = [
            ("another version", [exe, "--version", other], f"is version {version}, not {other}.0"),
            ("a fourth number", [build_one, "--version", own], f"is version {own}.1, not {own}.0"),
            ("no version resource", [unversioned, "--version", own], "cannot read the version resource"),
            ("a certificate without its key", [exe, "--version", own, "--sign-cert", exe], "go together"),
        ]
        for what, args, text in cases:
            out = os.path.join(folder, what.replace(" ", "-"))
            result = run("bash", script, "--exe", *args, "--out", out)
            check(result.returncode != 0 and text in result.stderr,
                  f"refusal, {what}: status {result.returncode}, said {result.stderr!r}")
            check(not os.path.exists(out) or not any(n.endswith(".msi") for n in os.listdir(out)),
                  f"refusal, {what}: a package was written")
        # An attribute wixl ignores (with a warning only) fails the package:
        # the script in a copy of the tree whose descriptor has one.
        tree = os.path.join(folder, "tree")
        top = os.path.dirname(os.path.dirname(os.path.abspath(script)))
        for part in ("scripts", "packaging", "icons"):
            shutil.copytree(os.path.join(top, part), os.path.join(tree, part))
        shutil.copy(os.path.join(top, "CMakeLists.txt"), tree)
        wxs = os.path.join(tree, "packaging", "harrowmere.wxs")
        with open(wxs) as f:
            text = f.read()
        with open(wxs, "w") as f:
            f.write(text.replace("<MajorUpgrade ", '<MajorUpgrade Schedule="afterInstallInitialize" ', 1))
        out = os.path.join(folder, "ignored")
        result = run("bash", os.path.join(tree, "scripts", "package-windows.sh"), "--exe", exe, "--out", out)
        check(result.returncode != 0 and "has no property named 'Schedule'" in result.stderr
              and "wixl did not take all of harrowmere.wxs" in result.stderr,
              f"refusal, an attribute wixl ignores: status {result.returncode}, said {result.stderr!r}")
        check(not os.path.exists(out) or not any(n.endswith(".msi") for n in os.listdir(out)),
              "refusal, an attribute wixl ignores: a package was written")

        # Without a certificate the package is made, unsigned, and says so.
        out = os.path.join(folder, "unsigned")
        result = run("bash", script, "--exe", exe, "--version", own, "--out", out)
        check(result.returncode == 0 and "not signed" in result.stderr,
              f"an unsigned package: status {result.returncode}, said {result.stderr!r}")
        check(run("osslsigncode", "verify", "-in", result.stdout.strip()).returncode != 0,
              "an unsigned package carries a signature")


TSA_CONFIG = """[ tsa ]
default_tsa = tsa
[ tsa ]
serial = {folder}/serial
crypto_device = builtin
signer_cert = {folder}/tsa.pem
signer_key = {folder}/tsa-key.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_alg = sha256
"""


def check_timestamp(script, exe, signing):
    """--timestamp URL: every signature carries a time stamp from that server."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        f"{folder}/tsa-key.pem", "-out", f"{folder}/tsa.pem", "-days", "3650", "-subj",
                        "/CN=Harrowmere test time-stamping authority", "-addext",
                        "extendedKeyUsage=critical,timeStamping", "-addext", "keyUsage=critical,digitalSignature"],
                       capture_output=True, check=True)
        with open(f"{folder}/serial", "w") as f:
            f.write("01\n")
        with open(f"{folder}/ts.cnf", "w") as f:
            f.write(TSA_CONFIG.format(folder=folder))
        stamps = []

        class Authority(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers["Content-Length"]))
                reply = subprocess.run(["openssl", "ts", "-reply", "-config", f"{folder}/ts.cnf", "-queryfile",
                                        "/dev/stdin"], input=query, capture_output=True).stdout
                stamps.append(len(reply))
                self.send_response(200)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        try:
            own = run(sys.executable, PE_VERSION, exe).stdout.strip().rsplit(".", 1)[0]
            result = run("bash", script, "--exe", exe, "--version", own, "--out", f"{folder}/out", "--sign-cert",
                         f"{signing}/cert.pem", "--sign-key", f"{signing}/key.pem", "--timestamp",
                         f"http://127.0.0.1:{server.server_address[1]}/")
        finally:
            server.shutdown()
        if not check(result.returncode == 0, f"timestamp: status {result.returncode}, said {result.stderr!r}"):
            return
        # The launcher, the helper and the package: three stamps.
        check(len(stamps) == 3 and all(stamps), f"timestamp: the server gave {stamps}")
        package = result.stdout.strip()
        paths = [("the package", package)]
        extracted = os.path.join(folder, "extracted")
        paths.append(("the launcher", launcher_exe(package, extracted)))
        helper = os.path.join(folder, "helper.exe")
        with open(helper, "wb") as out:
            subprocess.run(["msiinfo", "extract", package, "Binary.WaitForLauncher"], stdout=out, check=True)
        paths.append(("the helper", helper))
        for what, path in paths:
            verified = run("osslsigncode", "verify", "-CAfile", f"{signing}/ca.pem", "-TSA-CAfile",
                           f"{folder}/tsa.pem", "-in", path)
            check(verified.returncode == 0 and "Timestamp Server Signature verification: ok" in verified.stdout,
                  f"timestamp: {what}'s stamp does not verify\n{verified.stdout}{verified.stderr}")


def main(argv):
    if len(argv) >= 3 and argv[1] == "tables":
        for package in argv[2:]:
            check_tables(package)
    elif len(argv) >= 4 and argv[1] == "signatures":
        for package in argv[3:]:
            check_signatures(argv[2], package)
    elif len(argv) == 4 and argv[1] == "refusals":
        check_refusals(argv[2], argv[3])
    elif len(argv) == 5 and argv[1] == "timestamp":
        check_timestamp(argv[2], argv[3], argv[4])
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

// Starts the Firebase Auth Emulator offline and stops it by its own PID.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const firebaseCli = join(here, "..", "node_modules", "firebase-tools", "lib", "bin", "firebase.js");
export const PROJECT_ID = "harrowmere-dev";
export const EMULATOR_HOST = "127.0.0.1:9099";
const base = `http://${EMULATOR_HOST}`;

async function reachable() {
  try {
    await fetch(`${base}/emulator/v1/projects/${PROJECT_ID}/config`);
    return true;
  } catch {
    return false;
  }
}

export async function startAuthEmulator({ timeoutMs = 60_000 } = {}) {
  if (await reachable()) throw new Error(`Something already listens on ${EMULATOR_HOST}`);
  const home = mkdtempSync(join(tmpdir(), "hm-emulator-"));
  const child = spawn(
    process.execPath,
    [firebaseCli, "emulators:start", "--only", "auth", "--project", PROJECT_ID, "--config", join(here, "..", "firebase.json")],
    {
      cwd: join(here, ".."),
      env: {
        ...process.env,
        CI: "true",
        NO_UPDATE_NOTIFIER: "1",
        METADATA_SERVER_DETECTION: "none",
        // Keeps the CLI's own configuration store out of the user's home.
        XDG_CONFIG_HOME: home,
      },
      stdio: ["ignore", "pipe", "pipe"],
    },
  );
  let output = "";
  child.stdout.on("data", (d) => (output += d));
  child.stderr.on("data", (d) => (output += d));
  const exited = new Promise((resolve) => child.once("exit", resolve));

  const deadline = Date.now() + timeoutMs;
  while (!(await reachable())) {
    if (child.exitCode !== null) throw new Error(`Auth emulator exited early:\n${output}`);
    if (Date.now() > deadline) {
      child.kill("SIGKILL");
      throw new Error(`Auth emulator did not start in ${timeoutMs} ms:\n${output}`);
    }
    await new Promise((r) => setTimeout(r, 250));
  }

  return {
    output: () => output,
    async stop() {
      if (child.exitCode === null) {
        process.kill(child.pid, "SIGTERM");
        const timer = setTimeout(() => child.exitCode === null && process.kill(child.pid, "SIGKILL"), 10_000);
        await exited;
        clearTimeout(timer);
      }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

const admin = (path, init = {}) =>
  fetch(`${base}${path}`, {
    ...init,
    headers: { Authorization: "Bearer owner", "Content-Type": "application/json", ...(init.headers ?? {}) },
  }).then(async (r) => {
    if (!r.ok) throw new Error(`${init.method ?? "GET"} ${path}: ${r.status} ${await r.text()}`);
    return r.json();
  });

export const deleteAllAccounts = () =>
  admin(`/emulator/v1/projects/${PROJECT_ID}/accounts`, { method: "DELETE" });

export const disableAccount = (localId) =>
  admin(`/identitytoolkit.googleapis.com/v1/projects/${PROJECT_ID}/accounts:update`, {
    method: "POST",
    body: JSON.stringify({ localId, disableUser: true }),
  });

/** Creates an account directly in the emulator; resolves with its id. */
export const createAccount = (email, password) =>
  admin(`/identitytoolkit.googleapis.com/v1/projects/${PROJECT_ID}/accounts`, {
    method: "POST",
    body: JSON.stringify({ email, password }),
  }).then((r) => r.localId);

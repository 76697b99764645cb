import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { AppShell } from "../src/app-shell.jsx";
import { AuthProvider, SESSION_EXPIRED, useAuth } from "../src/auth.jsx";
import { deferred, fakeIdentity, fakeUser } from "./fake-identity.js";
import { watchFocusedDisabling } from "./focus-watch.js";

beforeEach(() => {
  window.__fakeBridge.reset();
  localStorage.clear();
});
afterEach(cleanup);

function renderShell(client) {
  return render(
    <AuthProvider client={client}>
      <AppShell />
    </AuthProvider>,
  );
}

const signInScreen = () => screen.findByRole("heading", { name: "Harrowmere" }).then(() => screen.queryByText("Sign in to play"));

describe("sign-in state", () => {
  test("no stored sign-in: checking first, then the sign-in screen with no message", async () => {
    renderShell(fakeIdentity());
    const shell = document.querySelector(".app-shell");
    expect([shell.tagName, shell.querySelectorAll(":scope > :not(.visually-hidden)").length]).toEqual(["MAIN", 1]);
    expect(screen.getByRole("status").textContent).toBe("Checking session…");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Harrowmere");
    expect(document.activeElement).toBe(screen.getByRole("status"));
    expect(await signInScreen()).not.toBeNull();
    expect(document.querySelector(".error")).toBeNull();
    expect(document.activeElement).toBe(document.querySelector('input[type="email"]'));
  });

  test("a stored sign-in is published only after a forced refresh succeeds", async () => {
    const refresh = deferred();
    const client = fakeIdentity({ stored: fakeUser({ refresh: () => refresh.promise }) });
    renderShell(client);
    await waitFor(() => expect(client.freshToken).toHaveBeenCalledTimes(1));
    expect(screen.getByText("Checking session…")).toBeTruthy();
    await act(() => refresh.resolve("token"));
    expect(await screen.findByText("Sign out")).toBeTruthy();
    expect(screen.getByText("player@example.com")).toBeTruthy();
  });

  test.each([
    ["refresh rejects (disabled account, no network)", () => Promise.reject(new Error("auth/user-disabled"))],
    ["refresh throws a non-error", () => Promise.reject("offline")],
  ])("stored sign-in whose %s: forced sign-out with the expired message", async (_, refresh) => {
    const client = fakeIdentity({ stored: fakeUser({ refresh }) });
    renderShell(client);
    expect(await screen.findByText(SESSION_EXPIRED)).toBeTruthy();
    expect(screen.getByText("Sign in to play")).toBeTruthy();
    expect(client.signOut).toHaveBeenCalledTimes(1);
  });

  test.each([
    ["a player was signed in on the last run", true, SESSION_EXPIRED],
    ["nobody was signed in", false, null],
    ["the player signed out", "signed out", null],
  ])("the client drops the stored sign-in itself while %s", async (_, before, message) => {
    if (before) {
      const client = fakeIdentity({ stored: fakeUser() });
      const view = renderShell(client);
      await screen.findByText("Sign out");
      if (before === "signed out") fireEvent.click(screen.getByText("Sign out"));
      await act(async () => {});
      view.unmount();
    }
    renderShell(fakeIdentity({ stored: null }));
    await signInScreen();
    expect(document.querySelector(".auth-panel > .error")?.textContent ?? null).toBe(message);
  });

  test.each([
    ["succeeds", (d) => d.resolve("late token")],
    ["fails", (d) => d.reject(new Error("late failure"))],
  ])("a sign-out during a pending refresh wins when the refresh later %s", async (_, settleLate) => {
    const late = deferred();
    const client = fakeIdentity({ stored: fakeUser({ refresh: () => late.promise }) });
    renderShell(client);
    await waitFor(() => expect(client.freshToken).toHaveBeenCalled());
    await act(() => client.setUser(null));
    await act(async () => settleLate(late));
    expect(await signInScreen()).not.toBeNull();
    expect(screen.queryByText(SESSION_EXPIRED)).toBeNull();
    expect(client.signOut).not.toHaveBeenCalled();
  });

  test("a refresh that ends after the provider is gone changes nothing", async () => {
    const late = deferred();
    const client = fakeIdentity({ stored: fakeUser({ refresh: () => late.promise }) });
    const view = renderShell(client);
    await waitFor(() => expect(client.freshToken).toHaveBeenCalled());
    view.unmount();
    expect(client.onAuthStateChanged.mock.results[0].value).toHaveBeenCalled();
    await act(async () => late.reject(new Error("gone")));
    expect(client.signOut).not.toHaveBeenCalled();
  });
});

describe("the client signs the player out by itself during the forced refresh", () => {
  // As the identity client does for these answers of the token service: it signs
  // out (its observer hears none) and then rejects the refresh.
  function refusedUser(client, code, email = "player@example.com") {
    return fakeUser({
      email,
      refresh: () => {
        client.setUser(null);
        return Promise.reject(Object.assign(new Error(`Firebase: Error (${code}).`), { code }));
      },
    });
  }

  test.each([["auth/user-disabled"], ["auth/user-token-expired"]])("at start-up (%s): the expired message", async (code) => {
    const client = fakeIdentity();
    client.setUser(refusedUser(client, code));
    renderShell(client);
    expect(await screen.findByText(SESSION_EXPIRED)).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(SESSION_EXPIRED);
  });

  test.each([["auth/user-disabled"], ["auth/user-token-expired"]])(
    "right after a sign-in (%s): the expired message, and the typed e-mail stays",
    async (code) => {
      const client = fakeIdentity();
      client.signIn.mockImplementationOnce(async (email) => client.setUser(refusedUser(client, code, email)));
      renderShell(client);
      await signInScreen();
      fireEvent.input(document.querySelector('input[type="email"]'), { target: { value: "kept@example.com" } });
      fireEvent.input(document.querySelector('input[type="password"]'), { target: { value: "secret1" } });
      fireEvent.submit(document.querySelector("form"));
      expect(await screen.findByText(SESSION_EXPIRED)).toBeTruthy();
      expect(screen.getByText("Sign in to play")).toBeTruthy();
      expect(document.querySelector('input[type="email"]').value).toBe("kept@example.com");
      // Only the password is left to type again.
      expect(document.activeElement).toBe(document.querySelector('input[type="password"]'));
    },
  );
});

describe("useAuth", () => {
  function Probe({ seen }) {
    seen.push(useAuth());
    return null;
  }

  test("outside AuthProvider it fails with a clear message", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe seen={[]} />)).toThrow("useAuth must be used within AuthProvider");
    spy.mockRestore();
  });

  test("keeps its identity while nothing changes; operations keep theirs across changes", async () => {
    const seen = [];
    const client = fakeIdentity();
    const view = render(
      <AuthProvider client={client}>
        <Probe seen={seen} />
      </AuthProvider>,
    );
    await waitFor(() => expect(seen.at(-1).loading).toBe(false));
    const settled = seen.at(-1);
    view.rerender(
      <AuthProvider client={client}>
        <Probe seen={seen} />
      </AuthProvider>,
    );
    expect(seen.at(-1)).toBe(settled);
    await act(() => client.signIn("a@example.com", "secret1"));
    await waitFor(() => expect(seen.at(-1).user?.email).toBe("a@example.com"));
    const signedIn = seen.at(-1);
    expect(signedIn).not.toBe(settled);
    for (const op of ["signIn", "signUp", "logOut", "getIdToken"]) expect(signedIn[op]).toBe(seen[0][op]);
  });

  test("getIdToken: 'Not signed in' without a user; a failed refresh signs out with the expired message", async () => {
    const seen = [];
    const client = fakeIdentity();
    render(
      <AuthProvider client={client}>
        <Probe seen={seen} />
      </AuthProvider>,
    );
    await waitFor(() => expect(seen.at(-1).loading).toBe(false));
    await expect(seen.at(-1).getIdToken()).rejects.toThrow(/^Not signed in$/);

    let healthy = true;
    const user = fakeUser({ refresh: () => (healthy ? Promise.resolve("t1") : Promise.reject(new Error("revoked"))) });
    await act(() => client.setUser(user));
    await waitFor(() => expect(seen.at(-1).user).toBe(user));
    await expect(seen.at(-1).getIdToken()).resolves.toBe("t1");
    healthy = false;
    let failure;
    await act(() => seen.at(-1).getIdToken().catch((e) => (failure = e)));
    expect(failure).toBeInstanceOf(Error);
    expect(failure.message).toBe(SESSION_EXPIRED);
    expect(client.signOut).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(seen.at(-1)).toMatchObject({ user: null, sessionMessage: SESSION_EXPIRED }));
  });
});

describe("sign-in screen", () => {
  const emailInput = () => document.querySelector('input[type="email"]');
  const passwordInput = () => document.querySelector('input[type="password"]');
  const submit = () => document.querySelector('button[type="submit"]');
  const toggle = () => document.querySelector("button.link-button");

  test("modes: texts and autocomplete change, typed values and the error stay", async () => {
    const client = fakeIdentity();
    client.signIn.mockRejectedValueOnce(new Error("Firebase: Error (auth/invalid-credential)."));
    renderShell(client);
    await signInScreen();
    expect(emailInput()).toMatchObject({ required: true, autocomplete: "username" });
    expect(passwordInput()).toMatchObject({ required: true, minLength: 6, autocomplete: "current-password" });
    expect([submit().textContent, toggle().textContent]).toEqual(["Sign in", "Need an account? Register"]);

    fireEvent.input(emailInput(), { target: { value: "p@example.com" } });
    fireEvent.input(passwordInput(), { target: { value: "wrong-password" } });
    fireEvent.submit(document.querySelector("form"));
    expect(await screen.findByText("Firebase: Error (auth/invalid-credential).")).toBeTruthy();
    expect(client.signIn).toHaveBeenCalledWith("p@example.com", "wrong-password");

    fireEvent.click(toggle());
    expect([submit().textContent, toggle().textContent]).toEqual(["Create account", "Already have an account? Sign in"]);
    expect(passwordInput().autocomplete).toBe("new-password");
    expect([emailInput().value, passwordInput().value]).toEqual(["p@example.com", "wrong-password"]);
    expect(screen.getByText("Firebase: Error (auth/invalid-credential).")).toBeTruthy();

    fireEvent.submit(document.querySelector("form"));
    await waitFor(() => expect(client.signUp).toHaveBeenCalledWith("p@example.com", "wrong-password"));
  });

  test.each([
    ["an error object shows its message", new Error("Firebase: Error (auth/email-already-in-use)."), "Firebase: Error (auth/email-already-in-use)."],
    ["anything else shows the fallback", "plain text", "Authentication failed"],
  ])("%s; busy while it runs", async (_, failure, shown) => {
    const client = fakeIdentity();
    const pending = deferred();
    client.signIn.mockReturnValueOnce(pending.promise);
    renderShell(client);
    await signInScreen();
    submit().focus();
    const watch = watchFocusedDisabling();
    fireEvent.submit(document.querySelector("form"));
    await waitFor(() => expect(submit().textContent).toBe("Please wait…"));
    watch.stop();
    // Handed on before the button went disabled.
    expect(watch.offenders).toEqual([]);
    expect(submit().disabled).toBe(true);
    // Focus is where the player types again.
    expect(document.activeElement).toBe(passwordInput());
    await act(async () => pending.reject(failure));
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect([submit().textContent, submit().disabled]).toEqual(["Sign in", false]);
  });

  test("the expired message stays until the next sign-in attempt", async () => {
    const client = fakeIdentity({ stored: fakeUser({ refresh: () => Promise.reject(new Error("expired")) }) });
    client.signIn.mockRejectedValueOnce(new Error("Firebase: Error (auth/network-request-failed)."));
    renderShell(client);
    expect(await screen.findByText(SESSION_EXPIRED)).toBeTruthy();
    fireEvent.click(toggle());
    fireEvent.click(toggle());
    expect(screen.getByText(SESSION_EXPIRED)).toBeTruthy();
    fireEvent.submit(document.querySelector("form"));
    await screen.findByText("Firebase: Error (auth/network-request-failed).");
    expect(screen.queryByText(SESSION_EXPIRED)).toBeNull();
  });
});

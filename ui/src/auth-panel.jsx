import { useRef, useState } from "preact/hooks";
import { useAuth } from "./auth.jsx";
import { handOffFocus, useFocusKeeper } from "./focus.js";

export function AuthPanel({ email, onEmail }) {
  const { signIn, signUp, sessionMessage } = useAuth();
  const [password, setPassword] = useState("");
  const [mode, setMode] = useState("signin");
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const signingIn = mode === "signin";
  const panel = useRef(null);
  const emailField = useRef(null);
  const passwordField = useRef(null);
  const submitButton = useRef(null);
  // A refused attempt is followed by typing again: the password first.
  useFocusKeeper(panel, {
    initial: () => (email ? [passwordField.current] : [emailField.current]),
    next: () => [passwordField.current, emailField.current],
  });

  const submit = async (event) => {
    event.preventDefault();
    // The answer comes back to the form: the error, or the next screen.
    handOffFocus(submitButton.current, passwordField.current, emailField.current);
    setError(null);
    setBusy(true);
    try {
      await (signingIn ? signIn : signUp)(email, password);
    } catch (e) {
      setError(e instanceof Error ? e.message : "Authentication failed");
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="panel auth-panel" ref={panel}>
      <h1>Harrowmere</h1>
      <p class="subtitle">Sign in to play</p>
      {sessionMessage && (
        <p class="error" role="alert">
          {sessionMessage}
        </p>
      )}
      <form onSubmit={submit}>
        <label>
          Email
          <input
            ref={emailField}
            type="email"
            required
            autocomplete="username"
            value={email}
            onInput={(e) => onEmail(e.currentTarget.value)}
          />
        </label>
        <label>
          Password
          <input
            ref={passwordField}
            type="password"
            required
            minLength={6}
            autocomplete={signingIn ? "current-password" : "new-password"}
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </label>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" ref={submitButton} disabled={busy}>
          {busy ? "Please wait…" : signingIn ? "Sign in" : "Create account"}
        </button>
      </form>
      <button type="button" class="link-button" onClick={() => setMode(signingIn ? "signup" : "signin")}>
        {signingIn ? "Need an account? Register" : "Already have an account? Sign in"}
      </button>
    </div>
  );
}

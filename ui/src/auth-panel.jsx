import { useState } from "preact/hooks";
import { useAuth } from "./auth.jsx";

export function AuthPanel() {
  const { signIn, signUp, sessionMessage } = useAuth();
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [mode, setMode] = useState("signin");
  const [error, setError] = useState(null);
  const [busy, setBusy] = useState(false);
  const signingIn = mode === "signin";

  const submit = async (event) => {
    event.preventDefault();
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
    <div class="panel auth-panel">
      <h1>Harrowmere</h1>
      <p class="subtitle">Sign in to play</p>
      {sessionMessage && <p class="error">{sessionMessage}</p>}
      <form onSubmit={submit}>
        <label>
          Email
          <input
            type="email"
            required
            autocomplete="username"
            value={email}
            onInput={(e) => setEmail(e.currentTarget.value)}
          />
        </label>
        <label>
          Password
          <input
            type="password"
            required
            minLength={6}
            autocomplete={signingIn ? "current-password" : "new-password"}
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        </label>
        {error && <p class="error">{error}</p>}
        <button type="submit" disabled={busy}>
          {busy ? "Please wait…" : signingIn ? "Sign in" : "Create account"}
        </button>
      </form>
      <button type="button" class="link-button" onClick={() => setMode(signingIn ? "signup" : "signin")}>
        {signingIn ? "Need an account? Register" : "Already have an account? Sign in"}
      </button>
    </div>
  );
}

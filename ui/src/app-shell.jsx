import { useRef, useState } from "preact/hooks";
import { useAuth } from "./auth.jsx";
import { AuthPanel } from "./auth-panel.jsx";
import { useFocusKeeper } from "./focus.js";
import { MainPanel } from "./main-panel.jsx";

function CheckingSession() {
  const line = useRef(null);
  // Focus left with the form that was submitted; keep it on the page.
  useFocusKeeper(line, { initial: () => [line.current], next: () => [line.current] });
  return (
    <>
      <h1 class="visually-hidden">Harrowmere</h1>
      <p class="status" role="status" tabIndex={-1} ref={line}>
        Checking session…
      </p>
    </>
  );
}

export function AppShell() {
  const { user, loading } = useAuth();
  // Lives above the sign-in screen, which goes away while a sign-in is checked:
  // a sign-in refused at that point comes back with the e-mail still typed.
  const [email, setEmail] = useState("");
  return (
    <main class="app-shell">
      {loading ? <CheckingSession /> : user ? <MainPanel /> : <AuthPanel email={email} onEmail={setEmail} />}
    </main>
  );
}

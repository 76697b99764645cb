import { render } from "preact";
import { AppShell } from "./app-shell.jsx";
import { AuthProvider } from "./auth.jsx";
import "./style.css";

// Synchronous first render, so "Checking session…" is the first thing painted;
// the identity client is evaluated afterwards (see lazy-identity.js).
render(
  <AuthProvider>
    <AppShell />
  </AuthProvider>,
  document.getElementById("root"),
);

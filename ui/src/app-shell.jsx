import { useAuth } from "./auth.jsx";
import { AuthPanel } from "./auth-panel.jsx";
import { MainPanel } from "./main-panel.jsx";

export function AppShell() {
  const { user, loading } = useAuth();
  return (
    <div class="app-shell">
      {loading ? <p class="status">Checking session…</p> : user ? <MainPanel /> : <AuthPanel />}
    </div>
  );
}

import { useLayoutEffect, useRef } from "preact/hooks";

const focusable = (el) => Boolean(el?.isConnected && !el.disabled);

/** Focuses the first of the candidates that can take focus. */
export function focusFirst(...candidates) {
  const target = candidates.find(focusable);
  target?.focus();
  return target ?? null;
}

/**
 * Hands the focus on before `control` goes disabled: a focused control that
 * becomes disabled drops the focus to the page in WebKitGTK and WebView2, and
 * the player's place with it. Does nothing when the focus is elsewhere.
 */
export function handOffFocus(control, ...candidates) {
  const active = document.activeElement;
  if (active && active !== document.body && (active === control || control?.contains(active))) {
    focusFirst(...candidates);
  }
}

/**
 * Keeps keyboard focus on a screen. When the element behind `ref` appears, focus
 * goes to the first of `initial()` that can take it; afterwards, whenever the
 * focused control inside becomes disabled or disappears, to the first of
 * `next()`, never to the document body.
 */
export function useFocusKeeper(ref, { initial, next }) {
  const state = useRef({ container: null, hadFocus: false, detach: null });

  useLayoutEffect(() => {
    const s = state.current;
    const container = ref.current;
    if (container !== s.container) {
      s.detach?.();
      s.detach = null;
      s.container = container;
      s.hadFocus = false;
      if (!container) return;
      const onIn = () => {
        s.hadFocus = true;
      };
      // Focus moving to another element outside is the player's choice; focus
      // falling to nowhere (its control removed) is not.
      const onOut = (event) => {
        if (event.relatedTarget && !container.contains(event.relatedTarget)) s.hadFocus = false;
      };
      container.addEventListener("focusin", onIn);
      container.addEventListener("focusout", onOut);
      s.detach = () => {
        container.removeEventListener("focusin", onIn);
        container.removeEventListener("focusout", onOut);
      };
      if (!container.contains(document.activeElement)) focusFirst(...initial());
      return;
    }
    if (!container) return;
    const active = document.activeElement;
    const lost = !active || active === document.body ? s.hadFocus : container.contains(active) && active.disabled;
    if (lost) focusFirst(...next());
  });

  useLayoutEffect(() => () => state.current.detach?.(), []);
}

// Commands reject with plain text; the page's own failures are Error objects.

const hasText = (s) => typeof s === "string" && s.trim() !== "";

/** The failure's own text when it has one, else the fallback. */
export function errorText(failure, fallback) {
  if (hasText(failure)) return failure;
  if (failure instanceof Error && hasText(failure.message)) return failure.message;
  return fallback;
}

/** An Error's message, else the fallback (command texts are not shown). */
export function messageOr(failure, fallback) {
  return failure instanceof Error ? failure.message : fallback;
}

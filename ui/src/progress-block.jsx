import { useEffect, useRef, useState } from "preact/hooks";
import { createRateMeter, detailText } from "./progress.js";

// The bar glides to each new width over 0.15 s (style.css). A width set every
// few milliseconds restarts the glide before it has moved, and the web view
// leaves the bar empty under a climbing number. So the shown record changes
// at most every half glide, the bar and its number together: by then a glide
// has covered four fifths of its way, and the bar trails its number by about
// one step, never ahead. Appearing, going and switching between the moving
// and the measured bar show at once.
export const PROGRESS_STEP_MS = 75;

function useSteadyProgress(progress) {
  const state = useRef({ shown: progress, at: performance.now(), timer: null });
  const [, redraw] = useState(0);
  const s = state.current;
  if (progress !== s.shown) {
    const now = performance.now();
    const switched = !progress || !s.shown || progress.indeterminate !== s.shown.indeterminate;
    if (switched || now - s.at >= PROGRESS_STEP_MS) {
      clearTimeout(s.timer);
      s.timer = null;
      s.shown = progress;
      s.at = now;
    } else if (!s.timer) {
      s.timer = setTimeout(
        () => {
          s.timer = null;
          redraw((n) => n + 1);
        },
        s.at + PROGRESS_STEP_MS - now,
      );
    }
  }
  useEffect(() => () => clearTimeout(state.current.timer), []);
  return s.shown;
}

// Every record that arrives counts towards the speed, also those the steady
// display skips. Another download (no bytes in between, another total) starts
// the measuring anew.
function useRate(latest) {
  const state = useRef({ meter: createRateMeter(), seen: null, total: null });
  const s = state.current;
  if (latest !== s.seen) {
    s.seen = latest;
    const bytes = latest && !latest.indeterminate ? latest.bytes : undefined;
    if (!bytes || bytes.total !== s.total) {
      s.meter = createRateMeter();
      s.total = bytes ? bytes.total : null;
    }
    if (bytes) s.meter.add(performance.now(), bytes.done);
  }
  return s.meter;
}

export function ProgressBlock({ progress: latest }) {
  const meter = useRate(latest);
  const progress = useSteadyProgress(latest);
  if (!progress) return null;
  const { message, percent, indeterminate, bytes } = progress;
  return (
    <div class="progress-block">
      <p class="progress-message" id="progress-message">
        {message}
      </p>
      {/* Named by the message; a moving bar has no value to tell. */}
      <div
        class="progress-track"
        role="progressbar"
        aria-labelledby="progress-message"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={indeterminate ? undefined : percent}
      >
        {/* Two elements, not one restyled: the measured bar starts at its value
            instead of shrinking from the moving bar's width. */}
        {indeterminate ? (
          <div key="moving" class="progress-bar indeterminate" />
        ) : (
          <div key="measured" class="progress-bar" style={{ width: `${percent}%` }} />
        )}
      </div>
      {/* The bar's value already says it to assistive technology. */}
      {!indeterminate && (
        <p class="progress-percent" aria-hidden="true">
          {percent}%
        </p>
      )}
      {/* Size, speed and time left: for the eye; the percent is the spoken figure. */}
      {!indeterminate && bytes && (
        <p class="progress-detail" aria-hidden="true">
          {detailText(bytes, meter.read())}
        </p>
      )}
    </div>
  );
}

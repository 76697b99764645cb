export function ProgressBlock({ progress }) {
  if (!progress) return null;
  const { message, percent, indeterminate } = progress;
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
    </div>
  );
}

export function ProgressBlock({ progress }) {
  if (!progress) return null;
  const { message, percent, indeterminate } = progress;
  return (
    <div class="progress-block">
      <p class="progress-message">{message}</p>
      <div class="progress-track" aria-hidden="true">
        {indeterminate ? (
          <div class="progress-bar indeterminate" />
        ) : (
          <div class="progress-bar" style={{ width: `${percent}%` }} />
        )}
      </div>
      {!indeterminate && <p class="progress-percent">{percent}%</p>}
    </div>
  );
}

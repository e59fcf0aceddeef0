// Width in whole per cent (halves upward) and the fill's colour class; the
// colours and the 300 ms transition live in the stylesheet.
export function progressFill({ progress, isComplete, isUnavailable }) {
  if (isUnavailable) return { width: 100, tone: 'unavailable' };
  // Kept inside the track: a negative width would be dropped by CSS and
  // leave the fill at its full automatic width.
  const width = Math.min(100, Math.max(0, Math.round(progress)));
  return { width, tone: isComplete ? 'complete' : 'in-progress' };
}

export function ProgressBar({ progress, isComplete, isUnavailable }) {
  const { width, tone } = progressFill({ progress, isComplete, isUnavailable });
  return (
    <div className="progress-track">
      <div className={`progress-fill progress-fill-${tone}`} style={{ width: `${width}%` }} />
    </div>
  );
}

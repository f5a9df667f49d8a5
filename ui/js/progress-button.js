// Buttons with the progress fill.

export function setCaption(button, text) {
  button.querySelector('.btn-text').textContent = text;
}

export function setProgress(button, percent) {
  button.style.setProperty('--progress', percent + '%');
}

// Brings a button that shows a finished run back to its idle caption; answers whether it did.
export function resetSucceededButton(button, idleCaption) {
  if (!button.classList.contains('success')) return false;
  setCaption(button, idleCaption);
  button.classList.remove('success');
  setProgress(button, 0);
  button.disabled = false;
  return true;
}

// The fill only suggests activity: the backend reports no progress. It climbs by random steps
// and stops at the cap until the call answers.
export function startSimulatedProgress(button, intervalMs, minStep, stepSpread, cap) {
  let progress = 0;
  return setInterval(() => {
    if (progress >= cap) return;
    progress += Math.random() * stepSpread + minStep;
    if (progress > cap) progress = cap;
    setProgress(button, progress);
  }, intervalMs);
}

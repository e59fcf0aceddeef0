import { useEffect, useMemo, useRef } from 'react';
import { LogError, LogInfo, ShowSuccessWindow } from '../runtime.js';
import { useInstallStore } from '../store/hooks.js';
import { selectHalvorine, selectPimbrasco } from '../store/installStore.js';

const failureText = (failure) => (failure instanceof Error ? failure.message : String(failure));

// Asks for the success dialog once, when the second application reaches
// exactly 100.
export function useSuccessWatcher() {
  const halvorine = useInstallStore(selectHalvorine);
  const pimbrasco = useInstallStore(selectPimbrasco);
  const requested = useRef(false);

  // Recomputed only when a progress value changes, so a "complete" for an
  // application already at 100 requests nothing.
  const installed = useMemo(() => {
    const keys = new Set();
    if (halvorine.progress === 100) keys.add('halvorine');
    if (pimbrasco.progress === 100) keys.add('pimbrasco');
    return keys;
  }, [halvorine.progress, pimbrasco.progress]);

  useEffect(() => {
    if (installed.size !== 2 || requested.current) return;
    // One dialog per page life, even if a progress value dropped from 100
    // and came back.
    requested.current = true;
    try {
      LogInfo('Both installations complete, showing success window');
      // The dialog's outcome reaches the page as the "close" event.
      ShowSuccessWindow();
    } catch (failure) {
      LogError(`Failed to show success window: ${failureText(failure)}`);
    }
  }, [installed]);
}

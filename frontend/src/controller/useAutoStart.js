import { useEffect, useRef } from 'react';
import { LogInfo, StartInstallation } from '../runtime.js';

// Starts the installation once per page life. The flag survives a second run
// of the effect (strict mode mounts effects twice while developing).
export function useAutoStart() {
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    LogInfo('Starting installation...');
    // The outcome arrives as events; the call's own result is not looked at.
    StartInstallation();
  }, []);
}

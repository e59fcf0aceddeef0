import { useEffect } from 'react';
import { EventsOff, EventsOn, LogError, LogInfo, Quit } from '../runtime.js';
import { useInstallStore, useShallowSelector } from '../store/hooks.js';
import { selectActions } from '../store/installStore.js';
import { forLog, readNamed, readProgress } from './payload.js';

export const INSTALL_EVENTS = ['progress', 'complete', 'close', 'availability-error', 'error'];

// Feeds the back end's events into the store. The actions object keeps its
// identity, so the subscription is made once and removed with the component.
export function useInstallEvents() {
  const actions = useInstallStore(useShallowSelector(selectActions));

  useEffect(() => {
    const { updateProgress, completeInstallation, failInstallation, failAvailabilityCheck } = actions;

    // Thousands of these arrive per second: nothing but the store update.
    EventsOn('progress', (payload) => {
      const { name, progress, status, size, version } = readProgress(payload);
      updateProgress(name, progress, status, size, version);
    });
    EventsOn('complete', (payload) => {
      const { name } = readNamed(payload);
      LogInfo(`Installation complete received: ${forLog(name)}`);
      completeInstallation(name);
    });
    EventsOn('close', () => {
      LogInfo('Received close event, closing window...');
      Quit();
    });
    EventsOn('availability-error', (payload) => {
      const { name, message } = readNamed(payload);
      LogError(`Availability check failed: ${forLog(name)} - ${forLog(message)}`);
      failAvailabilityCheck(name, message);
    });
    EventsOn('error', (payload) => {
      const { name, error } = readNamed(payload);
      LogError(`Installation failed: ${forLog(name)} - ${forLog(error)}`);
      failInstallation(name);
    });

    return () => {
      LogInfo('Cleaning up event listeners');
      EventsOff(...INSTALL_EVENTS);
    };
  }, [actions]);
}

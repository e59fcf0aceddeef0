import { createStore } from './createStore.js';

export const RECORD_KEYS = ['halvorine', 'pimbrasco'];

const AVAILABILITY_ERROR = 'Service not available';

export function createInitialRecord() {
  return {
    progress: 0,
    status: 'Starting...',
    size: 0,
    available: true,
    version: undefined,
    error: undefined,
  };
}

const isPassed = (value) => value !== undefined && value !== null;

// The back end spells the names "Halvorine" and "Pimbrasco"; records are keyed
// by the lower-case form. Anything else addresses no record.
function recordKey(name) {
  if (typeof name !== 'string') return undefined;
  const key = name.toLowerCase();
  return RECORD_KEYS.includes(key) ? key : undefined;
}

// Builds an update that replaces the named record with change(record). An
// unknown name changes nothing and notifies nobody.
const updateRecord = (name, change) => (state) => {
  const key = recordKey(name);
  if (key === undefined) return state;
  return { [key]: { ...state[key], ...change(state[key]) } };
};

export function createInstallStore() {
  return createStore((setState) => ({
    halvorine: createInitialRecord(),
    pimbrasco: createInitialRecord(),

    // Every progress event carries a progress and a status; should one be
    // missing all the same, the record keeps what it showed before.
    updateProgress: (name, progress, status, size, version) =>
      setState(
        updateRecord(name, (record) => ({
          progress: isPassed(progress) ? progress : record.progress,
          status: isPassed(status) ? status : record.status,
          size: isPassed(size) ? size : record.size,
          version: isPassed(version) ? version : record.version,
        })),
      ),

    completeInstallation: (name) =>
      setState(updateRecord(name, () => ({ progress: 100, status: 'Download complete' }))),

    failInstallation: (name) =>
      setState(updateRecord(name, () => ({ progress: 0, status: 'Failed', error: 'Installation failed' }))),

    // Without a name the whole release service is out of reach: both rows
    // show it, with the back end's message when there is one.
    failAvailabilityCheck: (name, message) => {
      if (isPassed(name) && name !== '') {
        setState(
          updateRecord(name, () => ({ available: false, status: 'Not Available', error: AVAILABILITY_ERROR })),
        );
        return;
      }
      const unavailable = {
        available: false,
        status: 'Not Available',
        error: typeof message === 'string' && message !== '' ? message : AVAILABILITY_ERROR,
      };
      setState((state) => ({
        halvorine: { ...state.halvorine, ...unavailable },
        pimbrasco: { ...state.pimbrasco, ...unavailable },
      }));
    },
  }));
}

// The page's one store, created when its script is evaluated.
export const InstallStore = createInstallStore();

export const selectHalvorine = (state) => state.halvorine;
export const selectPimbrasco = (state) => state.pimbrasco;
export const selectActions = (state) => ({
  updateProgress: state.updateProgress,
  completeInstallation: state.completeInstallation,
  failInstallation: state.failInstallation,
  failAvailabilityCheck: state.failAvailabilityCheck,
});

import { createStore } from './createStore.js';

const AVAILABILITY_ERROR = 'Service not available';

// Records always carry the same six fields in the same order: the progress
// handler builds thousands of them a second, and objects of one shape keep
// that path cheap.
function record(progress, status, size, available, version, error) {
  return { progress, status, size, available, version, error };
}

export function createInitialRecord() {
  return record(0, 'Starting...', 0, true, undefined, undefined);
}

const isPassed = (value) => value !== undefined && value !== null;

// The back end spells the names "Halvorine" and "Pimbrasco"; records are keyed
// by the lower-case form. Anything else addresses no record.
function recordKey(name) {
  if (typeof name !== 'string') return undefined;
  const key = name.toLowerCase();
  return key === 'halvorine' || key === 'pimbrasco' ? key : undefined;
}

// Builds an update that replaces the named record with next(record); an
// unknown name changes nothing and notifies nobody. The result objects are
// written with literal keys: V8 builds those much faster than a computed key.
const updateRecord = (name, next) => (state) => {
  switch (recordKey(name)) {
    case 'halvorine':
      return { halvorine: next(state.halvorine) };
    case 'pimbrasco':
      return { pimbrasco: next(state.pimbrasco) };
    default:
      return state;
  }
};

const unavailable = (r, error) => record(r.progress, 'Not Available', r.size, false, r.version, error);

export function createInstallStore() {
  return createStore((setState) => ({
    halvorine: createInitialRecord(),
    pimbrasco: createInitialRecord(),

    // Every progress event carries a progress and a status; should one be
    // missing all the same, the record keeps what it showed before.
    updateProgress: (name, progress, status, size, version) =>
      setState(
        updateRecord(name, (r) =>
          record(
            isPassed(progress) ? progress : r.progress,
            isPassed(status) ? status : r.status,
            isPassed(size) ? size : r.size,
            r.available,
            isPassed(version) ? version : r.version,
            r.error,
          ),
        ),
      ),

    completeInstallation: (name) =>
      setState(updateRecord(name, (r) => record(100, 'Download complete', r.size, r.available, r.version, r.error))),

    failInstallation: (name) =>
      setState(updateRecord(name, (r) => record(0, 'Failed', r.size, r.available, r.version, 'Installation failed'))),

    // Without a name the whole release service is out of reach: both rows
    // show it, with the back end's message when there is one.
    failAvailabilityCheck: (name, message) => {
      if (isPassed(name) && name !== '') {
        setState(updateRecord(name, (r) => unavailable(r, AVAILABILITY_ERROR)));
        return;
      }
      const error = typeof message === 'string' && message !== '' ? message : AVAILABILITY_ERROR;
      setState((state) => ({
        halvorine: unavailable(state.halvorine, error),
        pimbrasco: unavailable(state.pimbrasco, error),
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

// The page's only door to the shell. The shell injects its page runtime as
// window.__zovraShell before the page's script runs; everything else on the
// page goes through the functions below, and tests replace this module.

const UNLIMITED = -1;

// Opened as a plain file or in a browser without the shell, the page still
// renders: logs go to the console and calls to the back end are refused.
const detachedShell = {
  invoke: (objectName, methodName) =>
    Promise.reject(new Error(`${objectName}.${methodName}: the page runtime is not available`)),
  subscribe: () => () => {},
  unsubscribe: () => {},
  emit: () => {},
  logInfo: (text) => console.info(text),
  logError: (text) => console.error(text),
  quit: () => {},
};

function shell() {
  return globalThis.window?.__zovraShell ?? detachedShell;
}

export function EventsOn(eventName, handler) {
  return shell().subscribe(eventName, handler, UNLIMITED);
}

export function EventsOff(...eventNames) {
  shell().unsubscribe(...eventNames);
}

export function LogInfo(text) {
  shell().logInfo(text);
}

export function LogError(text) {
  shell().logError(text);
}

export function Quit() {
  shell().quit();
}

const callApp = (methodName) => shell().invoke('App', methodName, []);

export function StartInstallation() {
  return callApp('StartInstallation');
}

export function ShowSuccessWindow() {
  return callApp('ShowSuccessWindow');
}

import { vi } from 'vitest';

// Stands in for src/runtime.js: records what the page asks of the shell and
// delivers events to whatever the page has subscribed, as the shell would.
export function createFakeRuntime() {
  const handlers = new Map();
  const log = [];

  const runtime = {
    log,
    EventsOn: vi.fn((name, handler) => {
      handlers.set(name, [...(handlers.get(name) ?? []), handler]);
      return () => handlers.set(name, (handlers.get(name) ?? []).filter((h) => h !== handler));
    }),
    EventsOff: vi.fn((...names) => names.forEach((name) => handlers.delete(name))),
    LogInfo: vi.fn((text) => log.push(['info', text])),
    LogError: vi.fn((text) => log.push(['error', text])),
    Quit: vi.fn(),
    // Bound calls stay pending, as StartInstallation does for a whole run.
    StartInstallation: vi.fn(() => new Promise(() => {})),
    ShowSuccessWindow: vi.fn(() => new Promise(() => {})),

    emit(name, ...data) {
      for (const handler of handlers.get(name) ?? []) handler(...data);
    },
    subscribedNames: () => [...handlers.entries()].filter(([, list]) => list.length > 0).map(([name]) => name),
    handlerCount: (name) => (handlers.get(name) ?? []).length,
    reset() {
      handlers.clear();
      log.length = 0;
      for (const value of Object.values(runtime)) if (vi.isMockFunction(value)) value.mockClear();
    },
  };
  return runtime;
}

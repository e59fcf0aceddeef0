import { act, render } from '@testing-library/react';
import { StrictMode } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import * as runtime from '../src/runtime.js';
import { INSTALL_EVENTS } from '../src/controller/useInstallEvents.js';
import { InstallStore, createInitialRecord } from '../src/store/installStore.js';
import { InstallerPage } from '../src/view/InstallerPage.jsx';

vi.mock('../src/runtime.js', async () => (await import('./fakeRuntime.js')).createFakeRuntime());

beforeEach(() => {
  runtime.reset();
  InstallStore.setState({ halvorine: createInitialRecord(), pimbrasco: createInitialRecord() });
});

// Renders the page as the bootstrap does, inside strict mode.
function renderPage() {
  const view = render(
    <StrictMode>
      <InstallerPage />
    </StrictMode>,
  );
  const row = (index) => {
    const element = view.container.querySelectorAll('.app-row')[index];
    const fill = element.querySelector('.progress-fill');
    return {
      fill: `${fill.style.width} ${[...fill.classList].find((c) => c.startsWith('progress-fill-'))}`,
      status: element.querySelector('.status-line').textContent,
      statusIsError: element.querySelector('.status-line').classList.contains('status-line-error'),
      size: element.querySelectorAll('.row-cell')[1].textContent,
      version: element.querySelector('.version-label')?.textContent ?? null,
    };
  };
  return { ...view, halvorine: () => row(0), pimbrasco: () => row(1) };
}

const deliver = (name, ...data) => act(() => runtime.emit(name, ...data));
const deliverAll = (events) => events.forEach(([name, payload]) => deliver(name, payload));

const downloading = (name, progress, size = 120.5, version = '2.4.1') => [
  'progress',
  { name, progress, status: '0:42 remaining', size, version, remainingSeconds: 42 },
];
const installed = (name) => ['progress', { name, progress: 100, status: 'Installed', version: '2.4.1' }];
const complete = (name) => ['complete', { name }];
const failed = (name, error = 'download failed: server returned 404') => ['error', { name, error }];

const RUNNING = { fill: '0% progress-fill-in-progress', status: 'Starting... (0.0%)', statusIsError: false, size: '0.0MB', version: null };

describe('starting', () => {
  it('starts the installation once under strict mode, before subscribing the five handlers', () => {
    renderPage();
    expect(runtime.StartInstallation).toHaveBeenCalledTimes(1);
    expect(runtime.log.filter(([, text]) => text === 'Starting installation...')).toEqual([['info', 'Starting installation...']]);
    expect(runtime.StartInstallation.mock.invocationCallOrder[0]).toBeLessThan(runtime.EventsOn.mock.invocationCallOrder[0]);
    expect(runtime.EventsOn.mock.calls.slice(0, 5).map(([name]) => name)).toEqual(INSTALL_EVENTS);
    for (const name of INSTALL_EVENTS) expect(runtime.handlerCount(name)).toBe(1);
  });

  it('shows both rows starting before any event', () => {
    const page = renderPage();
    expect(page.halvorine()).toEqual(RUNNING);
    expect(page.pimbrasco()).toEqual(RUNNING);
    const header = [...page.container.querySelectorAll('.list-header > *')].map((cell) => cell.textContent);
    expect(header).toEqual(['\u00A0', 'Date Modified', 'Size', 'Kind']);
    const icons = [...page.container.querySelectorAll('.app-icon')].map((icon) => icon.getAttribute('alt'));
    expect(icons).toEqual(['Halvorine icon', 'Pimbrasco icon']);
  });

  it('removes every handler of the five names when the page is taken down', () => {
    const page = renderPage();
    page.unmount();
    expect(runtime.log.at(-1)).toEqual(['info', 'Cleaning up event listeners']);
    expect(runtime.EventsOff).toHaveBeenLastCalledWith(...INSTALL_EVENTS);
    expect(runtime.subscribedNames()).toEqual([]);
  });
});

describe('the success dialog', () => {
  // events before the second application reaches 100, the event that gets
  // it there, and events after it
  it.each([
    ['Halvorine first, by progress', [installed('Halvorine'), complete('Halvorine'), downloading('Pimbrasco', 90)], installed('Pimbrasco'), [complete('Pimbrasco')]],
    ['Pimbrasco first, by progress', [installed('Pimbrasco'), complete('Pimbrasco'), downloading('Halvorine', 45)], installed('Halvorine'), [complete('Halvorine')]],
    ['by "complete" alone', [complete('Pimbrasco'), downloading('Halvorine', 89.9)], complete('Halvorine'), [complete('Halvorine'), complete('Pimbrasco')]],
  ])('is requested exactly once: %s', (_label, before, reaching, after) => {
    renderPage();
    deliverAll(before);
    expect(runtime.ShowSuccessWindow).not.toHaveBeenCalled();
    deliverAll([reaching]);
    expect(runtime.ShowSuccessWindow).toHaveBeenCalledTimes(1);
    deliverAll(after);
    expect(runtime.ShowSuccessWindow).toHaveBeenCalledTimes(1);
    expect(runtime.log.filter(([, text]) => text.startsWith('Both installations'))).toEqual([
      ['info', 'Both installations complete, showing success window'],
    ]);
  });

  it.each([
    ['the download failed', [downloading('Halvorine', 30), failed('Halvorine')]],
    ['the checksum did not match', [['progress', { name: 'Halvorine', progress: 0, status: 'Failed', error: 'Checksum validation failed: expected aa, got bb' }], failed('Halvorine', 'checksum mismatch')]],
    ['the disk image failed', [['progress', { name: 'Halvorine', progress: 90, status: 'Unpacking DMG...', version: '1' }], ['progress', { name: 'Halvorine', progress: 0, status: 'Installation failed', version: '1' }], failed('Halvorine', 'failed to mount DMG')]],
  ])('is never requested when one application failed: %s', (_label, failure) => {
    const page = renderPage();
    deliverAll([...failure, installed('Pimbrasco'), complete('Pimbrasco')]);
    expect(runtime.ShowSuccessWindow).not.toHaveBeenCalled();
    expect(runtime.Quit).not.toHaveBeenCalled();
    expect(page.halvorine()).toMatchObject({ fill: '0% progress-fill-in-progress', status: 'Installation failed', statusIsError: true });
    expect(page.pimbrasco()).toMatchObject({ fill: '100% progress-fill-complete', status: 'Download complete' });
  });

  it('logs a request that fails at once and goes on', () => {
    runtime.ShowSuccessWindow.mockImplementationOnce(() => {
      throw new Error('no dialog');
    });
    const page = renderPage();
    deliverAll([installed('Halvorine'), installed('Pimbrasco')]);
    expect(runtime.log.at(-1)).toEqual(['error', 'Failed to show success window: no dialog']);
    expect(page.pimbrasco().status).toBe('Installed');
  });
});

describe('events', () => {
  it('shows a download, then "Download complete" once installed', () => {
    const page = renderPage();
    deliver(...downloading('Pimbrasco', 45.06, 283.7421875, '3.1.0'));
    expect(page.pimbrasco()).toEqual({ fill: '45% progress-fill-in-progress', status: '0:42 remaining (45.1%)', statusIsError: false, size: '283.7MB', version: '(v3.1.0)' });
    deliverAll([installed('Pimbrasco')]);
    expect(page.pimbrasco()).toMatchObject({ fill: '100% progress-fill-complete', status: 'Installed' });
    deliverAll([complete('Pimbrasco')]);
    expect(page.pimbrasco()).toMatchObject({ fill: '100% progress-fill-complete', status: 'Download complete' });
    expect(runtime.log.at(-1)).toEqual(['info', 'Installation complete received: Pimbrasco']);
  });

  it('shows a checksum failure as a status first and as a failure only after "error"', () => {
    const page = renderPage();
    deliver(...downloading('Pimbrasco', 90));
    deliver('progress', { name: 'Pimbrasco', progress: 0, status: 'Failed', error: 'Checksum validation failed: expected aa, got bb' });
    expect(page.pimbrasco()).toMatchObject({ fill: '0% progress-fill-in-progress', status: 'Failed (0.0%)', statusIsError: false });
    deliverAll([failed('Pimbrasco', 'checksum mismatch')]);
    expect(page.pimbrasco()).toMatchObject({ status: 'Installation failed', statusIsError: true });
  });

  it('keeps the size and version shown before when a progress event carries neither', () => {
    const page = renderPage();
    deliver(...downloading('Halvorine', 20, 512.25, '7.0'));
    deliver('progress', { name: 'Halvorine', progress: 0, status: 'Ready to install' });
    expect(page.halvorine()).toMatchObject({ size: '512.3MB', version: '(v7.0)', status: 'Ready to install (0.0%)' });
  });

  it('shows an unavailable application red and full, and then its installation failure', () => {
    const page = renderPage();
    deliver(...downloading('Halvorine', 12));
    deliver('availability-error', { name: 'Halvorine' });
    expect(page.halvorine()).toMatchObject({ fill: '100% progress-fill-unavailable', status: 'Service not available', statusIsError: true });
    deliverAll([failed('Halvorine')]);
    expect(page.halvorine()).toMatchObject({ fill: '100% progress-fill-unavailable', status: 'Installation failed', statusIsError: true });
    expect(page.pimbrasco()).toEqual(RUNNING);
    expect(runtime.log.filter(([level]) => level === 'error')).toEqual([
      ['error', 'Availability check failed: Halvorine - (none)'],
      ['error', 'Installation failed: Halvorine - download failed: server returned 404'],
    ]);
  });

  it('shows an availability failure without a name on both rows, with its message', () => {
    const page = renderPage();
    deliver('availability-error', { message: 'cannot reach version information endpoint' });
    for (const row of [page.halvorine(), page.pimbrasco()]) {
      expect(row).toMatchObject({ fill: '100% progress-fill-unavailable', status: 'cannot reach version information endpoint', statusIsError: true });
    }
    expect(runtime.log.at(-1)).toEqual(['error', 'Availability check failed: (none) - cannot reach version information endpoint']);
  });

  it('quits on "close" while the installations are still running', () => {
    renderPage();
    deliverAll([downloading('Halvorine', 30), downloading('Pimbrasco', 60)]);
    deliver('close');
    expect(runtime.Quit).toHaveBeenCalledTimes(1);
    expect(runtime.log.at(-1)).toEqual(['info', 'Received close event, closing window...']);
    expect(runtime.ShowSuccessWindow).not.toHaveBeenCalled();
  });

  it('never changes the other row', () => {
    const page = renderPage();
    deliver(...downloading('Pimbrasco', 10, 99, '1.0'));
    const pimbrascoRecord = InstallStore.getState().pimbrasco;
    const pimbrascoRow = page.pimbrasco();
    deliverAll([
      downloading('Halvorine', 30),
      ['availability-error', { name: 'Halvorine' }],
      ['progress', { name: 'HALVORINE', progress: 90, status: 'Unpacking DMG...', version: '2' }],
      installed('Halvorine'),
      complete('Halvorine'),
      failed('Halvorine'),
    ]);
    expect(InstallStore.getState().pimbrasco).toBe(pimbrascoRecord);
    expect(page.pimbrasco()).toEqual(pimbrascoRow);
  });

  // Payloads the back end never sends; none of them may break the page.
  it.each([
    ['progress', undefined],
    ['progress', null],
    ['progress', 'Halvorine 50'],
    ['progress', { name: 'Nobody', progress: 50, status: 'x' }],
    ['progress', { name: 'Halvorine', progress: '50', status: 7, size: 'big', version: 3 }],
    ['progress', { name: 'Halvorine', progress: Number.NaN, status: 'x' }],
    ['complete', undefined],
    ['complete', { name: 12 }],
    ['error', {}],
    ['availability-error', { name: 'Nobody' }],
  ])('survives a %s event with the payload %j', (name, payload) => {
    const page = renderPage();
    deliver(...downloading('Halvorine', 30));
    const before = page.halvorine();
    expect(() => deliver(name, payload)).not.toThrow();
    expect(page.halvorine()).toEqual({ ...before, status: expect.stringMatching(/^(0:42 remaining|x) \(30\.0%\)$/) });
    expect(page.pimbrasco()).toEqual(RUNNING);
  });
});

import { act, render, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { createStore } from '../src/store/createStore.js';
import { InstallStore, createInstallStore, selectActions } from '../src/store/installStore.js';
import { useInstallStore, useShallowSelector } from '../src/store/hooks.js';
import { shallowEqual } from '../src/store/shallowEqual.js';

const INITIAL_RECORD = {
  progress: 0,
  status: 'Starting...',
  size: 0,
  available: true,
  version: undefined,
  error: undefined,
};

describe('createStore', () => {
  const counterStore = () => createStore(() => ({ count: 0, other: { kept: true } }));

  it('merges an update shallowly into a new state object and carries the rest by reference', () => {
    const store = counterStore();
    const before = store.getState();
    store.setState({ count: 1 });
    const after = store.getState();
    expect(after).not.toBe(before);
    expect(after.count).toBe(1);
    expect(after.other).toBe(before.other);
    expect(before.count).toBe(0);
  });

  it('calls subscribers in subscription order with the new and the previous state', () => {
    const store = counterStore();
    const calls = [];
    store.subscribe((next, previous) => calls.push(['first', next.count, previous.count]));
    store.subscribe((next, previous) => calls.push(['second', next.count, previous.count]));
    store.setState((state) => ({ count: state.count + 5 }));
    expect(calls).toEqual([
      ['first', 5, 0],
      ['second', 5, 0],
    ]);
  });

  it('notifies nobody when the update function returns the current state', () => {
    const store = counterStore();
    const listener = vi.fn();
    store.subscribe(listener);
    const before = store.getState();
    store.setState((state) => state);
    expect(store.getState()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });

  it('holds a listener subscribed twice once, and its removal stops the calls', () => {
    const store = counterStore();
    const listener = vi.fn();
    store.subscribe(listener);
    const unsubscribe = store.subscribe(listener);
    store.setState({ count: 1 });
    expect(listener).toHaveBeenCalledTimes(1);
    unsubscribe();
    store.setState({ count: 2 });
    expect(listener).toHaveBeenCalledTimes(1);
  });

  it('leaves the state unchanged and notifies nobody when the update function throws', () => {
    const store = counterStore();
    const listener = vi.fn();
    store.subscribe(listener);
    const before = store.getState();
    expect(() =>
      store.setState(() => {
        throw new Error('broken update');
      }),
    ).toThrow('broken update');
    expect(store.getState()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });
});

describe('install store actions', () => {
  it('starts both records in their initial state', () => {
    const { halvorine, pimbrasco } = createInstallStore().getState();
    expect(halvorine).toEqual(INITIAL_RECORD);
    expect(pimbrasco).toEqual(INITIAL_RECORD);
    expect(halvorine).not.toBe(pimbrasco);
  });

  it('keeps an earlier size and version when progress carries neither, and takes a size of 0', () => {
    const store = createInstallStore();
    const { updateProgress } = store.getState();
    updateProgress('Halvorine', 12.5, '1:00 remaining', 300.5, '2.4.1');
    updateProgress('Halvorine', 20, 'Ready to install', undefined, undefined);
    expect(store.getState().halvorine).toMatchObject({ progress: 20, status: 'Ready to install', size: 300.5, version: '2.4.1' });
    updateProgress('Halvorine', 20, 'Ready to install', null, null);
    expect(store.getState().halvorine).toMatchObject({ size: 300.5, version: '2.4.1' });
    updateProgress('Halvorine', 21, '0:10 remaining', 0, '');
    expect(store.getState().halvorine).toMatchObject({ progress: 21, size: 0, version: '' });
  });

  it('keeps the failure text through later progress', () => {
    const store = createInstallStore();
    const { updateProgress, failInstallation } = store.getState();
    updateProgress('Pimbrasco', 40, 'x', 10, '1.0');
    failInstallation('Pimbrasco');
    expect(store.getState().pimbrasco).toMatchObject({ progress: 0, status: 'Failed', error: 'Installation failed', size: 10, version: '1.0', available: true });
    updateProgress('Pimbrasco', 55, '0:30 remaining', 11, '1.1');
    expect(store.getState().pimbrasco).toMatchObject({ progress: 55, status: '0:30 remaining', size: 11, version: '1.1', error: 'Installation failed' });
  });

  it('keeps the progress on an availability failure and never makes the application available again', () => {
    const store = createInstallStore();
    const { updateProgress, failAvailabilityCheck, failInstallation, completeInstallation } = store.getState();
    updateProgress('Halvorine', 33.3, 'x', 5, '3.0');
    failAvailabilityCheck('Halvorine');
    expect(store.getState().halvorine).toMatchObject({ progress: 33.3, available: false, status: 'Not Available', error: 'Service not available', size: 5, version: '3.0' });
    failInstallation('Halvorine');
    expect(store.getState().halvorine).toMatchObject({ progress: 0, available: false, status: 'Failed', error: 'Installation failed' });
    completeInstallation('Halvorine');
    expect(store.getState().halvorine).toMatchObject({ progress: 100, status: 'Download complete', available: false, error: 'Installation failed' });
  });

  it('leaves the other record and the actions identical on every update', () => {
    const store = createInstallStore();
    const before = store.getState();
    before.updateProgress('Halvorine', 10, 'x', 1, '1');
    before.completeInstallation('Halvorine');
    before.failInstallation('Halvorine');
    before.failAvailabilityCheck('Halvorine');
    const after = store.getState();
    expect(after.halvorine).not.toBe(before.halvorine);
    expect(after.pimbrasco).toBe(before.pimbrasco);
    for (const action of ['updateProgress', 'completeInstallation', 'failInstallation', 'failAvailabilityCheck']) {
      expect(after[action]).toBe(before[action]);
    }
  });

  it('notifies on a completion that changes no value, with a new record', () => {
    const store = createInstallStore();
    store.getState().completeInstallation('Pimbrasco');
    const completed = store.getState().pimbrasco;
    const listener = vi.fn();
    store.subscribe(listener);
    store.getState().completeInstallation('Pimbrasco');
    expect(listener).toHaveBeenCalledTimes(1);
    expect(store.getState().pimbrasco).not.toBe(completed);
    expect(store.getState().pimbrasco).toEqual(completed);
  });

  it.each(['Halvorine', 'halvorine', 'HALVORINE', 'hAlVoRiNe'])('addresses the record whatever the case of %s', (name) => {
    const store = createInstallStore();
    store.getState().updateProgress(name, 7, 'x');
    expect(store.getState().halvorine.progress).toBe(7);
    expect(store.getState().pimbrasco.progress).toBe(0);
  });

  it.each([
    ['an unknown name', 'Other'],
    ['an absent name', undefined],
    ['a name that is no text', 42],
  ])('changes nothing and notifies nobody for %s', (_label, name) => {
    const store = createInstallStore();
    const before = store.getState();
    const listener = vi.fn();
    store.subscribe(listener);
    before.updateProgress(name, 50, 'x', 1, '1');
    before.completeInstallation(name);
    before.failInstallation(name);
    expect(store.getState()).toBe(before);
    expect(listener).not.toHaveBeenCalled();
  });

  it('keeps progress and status when an update lacks them', () => {
    const store = createInstallStore();
    store.getState().updateProgress('Pimbrasco', 45, 'Downloading');
    store.getState().updateProgress('Pimbrasco', undefined, undefined, 12);
    expect(store.getState().pimbrasco).toMatchObject({ progress: 45, status: 'Downloading', size: 12 });
  });

  it.each([
    ['its message', 'cannot reach version information endpoint', 'cannot reach version information endpoint'],
    ['the general text when it has no message', undefined, 'Service not available'],
  ])('marks both applications unavailable without a name, showing %s', (_label, message, shown) => {
    const store = createInstallStore();
    store.getState().updateProgress('Halvorine', 30, 'x');
    const listener = vi.fn();
    store.subscribe(listener);
    store.getState().failAvailabilityCheck(undefined, message);
    const { halvorine, pimbrasco } = store.getState();
    expect(listener).toHaveBeenCalledTimes(1);
    for (const record of [halvorine, pimbrasco]) {
      expect(record).toMatchObject({ available: false, status: 'Not Available', error: shown });
    }
    expect(halvorine.progress).toBe(30);
  });
});

describe('selector hooks', () => {
  it('renders a component again only when what it selected changed', () => {
    let renders = 0;
    function PimbrascoProbe() {
      renders += 1;
      return useInstallStore((state) => state.pimbrasco).status;
    }
    const { container } = render(<PimbrascoProbe />);
    const afterMount = renders;
    act(() => InstallStore.getState().updateProgress('Halvorine', 10, 'elsewhere'));
    act(() => InstallStore.getState().completeInstallation('Halvorine'));
    expect(renders).toBe(afterMount);
    act(() => InstallStore.getState().updateProgress('Pimbrasco', 10, 'here'));
    expect(renders).toBe(afterMount + 1);
    expect(container.textContent).toBe('here');
  });

  it('returns the whole state without a selector', () => {
    const { result } = renderHook(() => useInstallStore());
    expect(result.current).toBe(InstallStore.getState());
  });

  it('gives the identical actions object for states that differ only in the records', () => {
    const store = createInstallStore();
    const { result } = renderHook(() => useShallowSelector(selectActions));
    const select = result.current;
    const first = select(store.getState());
    store.getState().updateProgress('Halvorine', 50, 'x');
    store.getState().failInstallation('Pimbrasco');
    expect(select(store.getState())).toBe(first);
    expect(first.updateProgress).toBe(store.getState().updateProgress);
  });

  it('hands back the new result once it is no longer shallow-equal', () => {
    const { result } = renderHook(() => useShallowSelector((state) => ({ a: state.a })));
    const first = result.current({ a: 1 });
    expect(result.current({ a: 1 })).toBe(first);
    const second = result.current({ a: 2 });
    expect(second).toEqual({ a: 2 });
    expect(result.current({ a: 2 })).toBe(second);
  });

  const shared = { x: 1 };
  it.each([
    ['the same object', shared, shared, true],
    ['equal primitives', 3, 3, true],
    ['NaN and NaN', NaN, NaN, true],
    ['+0 and -0', 0, -0, false],
    ['plain objects with identical members', { a: 1, b: shared }, { b: shared, a: 1 }, true],
    ['members that are equal but not identical', { a: { x: 1 } }, { a: { x: 1 } }, false],
    ['different member counts', { a: 1 }, { a: 1, b: 2 }, false],
    ['the same count under other keys', { a: undefined }, { b: undefined }, false],
    ['arrays with the same items', [1, 2], [1, 2], false],
    ['an object and null', { a: 1 }, null, false],
  ])('shallowEqual of %s', (_label, a, b, expected) => {
    expect(shallowEqual(a, b)).toBe(expected);
  });
});

import { useDebugValue, useRef, useSyncExternalStore } from 'react';
import { InstallStore } from './installStore.js';
import { shallowEqual } from './shallowEqual.js';

const wholeState = (state) => state;

// Renders the calling component again only when what the selector picks is
// no longer the same value (useSyncExternalStore compares with Object.is).
export function useInstallStore(selector = wholeState) {
  const selected = useSyncExternalStore(InstallStore.subscribe, () => selector(InstallStore.getState()));
  useDebugValue(selected);
  return selected;
}

const NOTHING_YET = Symbol('nothing selected yet');

// For selectors that build a new object on every call: hands back the
// previous result while the new one is shallow-equal to it.
export function useShallowSelector(selector) {
  const previous = useRef(NOTHING_YET);
  return (state) => {
    const next = selector(state);
    if (previous.current !== NOTHING_YET && shallowEqual(previous.current, next)) return previous.current;
    previous.current = next;
    return next;
  };
}

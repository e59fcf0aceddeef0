// A minimal observable store: one state object, replaced (never mutated) on
// every update, and a list of listeners told about each replacement.

export function createStore(createInitialState) {
  let state;
  const listeners = new Set();

  const getState = () => state;

  const setState = (update) => {
    const result = typeof update === 'function' ? update(state) : update;
    if (Object.is(result, state)) return;
    const previous = state;
    state = Object.assign({}, state, result);
    for (const listener of listeners) listener(state, previous);
  };

  // A Set keeps subscription order and holds a listener subscribed twice once.
  const subscribe = (listener) => {
    listeners.add(listener);
    return () => {
      listeners.delete(listener);
    };
  };

  state = createInitialState(setState, getState);
  return { setState, getState, subscribe };
}

// The page's side of the shell bridge, injected at document start as
// window.__zovraShell. Calls and events go out as JSON text through one
// message handler; replies and events come back in batches through _receive.
(() => {
  'use strict';
  if (window.__zovraShell) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zovra;
  if (!channel) return;
  const post = (message) => channel.postMessage(JSON.stringify(message));

  const pending = new Map();
  let nextCallId = 1;
  // name -> list of { handler, left }; left -1 means no limit.
  const handlers = new Map();

  function invoke(objectName, methodName, args) {
    return new Promise((resolve, reject) => {
      const id = nextCallId++;
      pending.set(id, { resolve, reject });
      try {
        post({ type: 'call', id, object: String(objectName), method: String(methodName),
               args: Array.isArray(args) ? args : [] });
      } catch (e) {
        pending.delete(id);
        reject(e instanceof Error ? e : new Error(String(e)));
      }
    });
  }

  function removeEntry(name, entry) {
    const list = handlers.get(name);
    if (!list) return;
    const index = list.indexOf(entry);
    if (index >= 0) list.splice(index, 1);
    if (list.length === 0) handlers.delete(name);
  }

  function subscribe(eventName, handler, maxDeliveries = -1) {
    const name = String(eventName);
    const entry = { handler, left: maxDeliveries };
    if (maxDeliveries === 0) return () => {};
    let list = handlers.get(name);
    if (!list) handlers.set(name, (list = []));
    list.push(entry);
    return () => removeEntry(name, entry);
  }

  function unsubscribe(...eventNames) {
    for (const name of eventNames) handlers.delete(String(name));
  }

  function emit(eventName, ...data) { post({ type: 'emit', name: String(eventName), args: data }); }
  function logInfo(text) { post({ type: 'log', level: 'info', text: String(text) }); }
  function logError(text) { post({ type: 'log', level: 'error', text: String(text) }); }
  function quit() { post({ type: 'quit' }); }

  function deliver(name, hasPayload, payload) {
    const list = handlers.get(name);
    if (!list) return;
    // A handler may subscribe or unsubscribe; this delivery goes to the
    // handlers that were there when it arrived.
    for (const entry of list.slice()) {
      if (entry.left === 0) continue;
      if (entry.left > 0 && --entry.left === 0) removeEntry(name, entry);
      try {
        if (hasPayload) entry.handler(payload); else entry.handler();
      } catch (e) {
        logError('Event handler for "' + name + '" failed: ' + (e && e.message ? e.message : String(e)));
      }
    }
  }

  function settle(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(new Error(String(value)));
  }

  // items: ["e", name, payload?] for an event, ["r", id, ok, value] for a reply.
  function receive(items) {
    for (const item of items) {
      if (item[0] === 'e') deliver(item[1], item.length > 2, item[2]);
      else if (item[0] === 'r') settle(item[1], item[2], item[3]);
    }
  }

  const api = Object.freeze({ invoke, subscribe, unsubscribe, emit, logInfo, logError, quit, _receive: receive });
  Object.defineProperty(window, '__zovraShell', { value: api, writable: false, configurable: false });
  post({ type: 'ready' });
})();

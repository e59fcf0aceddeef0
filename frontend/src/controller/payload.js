// Reads event payloads defensively: the page must survive a payload that is
// missing, not an object, or has members of the wrong kind. A member of the
// wrong kind counts as absent.

const asObject = (payload) => (payload !== null && typeof payload === 'object' ? payload : {});
const text = (value) => (typeof value === 'string' ? value : undefined);
const number = (value) => (typeof value === 'number' && Number.isFinite(value) ? value : undefined);

export function readProgress(payload) {
  const p = asObject(payload);
  return {
    name: text(p.name),
    progress: number(p.progress),
    status: text(p.status),
    size: number(p.size),
    version: text(p.version),
  };
}

export function readNamed(payload) {
  const p = asObject(payload);
  return { name: text(p.name), message: text(p.message), error: text(p.error) };
}

// What a log line shows for a member that the payload does not carry.
export const forLog = (value) => value ?? '(none)';

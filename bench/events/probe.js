// Latency probe for the events benchmark, loaded beside the installer page.
// It subscribes to "progress" once the page has (on "bench-start"), so each
// measurement is taken after the page's own handler has run for that event.
(() => {
  const shell = window.__zovraShell;
  const now = () => performance.timeOrigin + performance.now();
  let latencies = new Float64Array(1 << 16);
  let count = 0;
  let firstAt = 0;
  let lastAt = 0;
  const record = (p) => {
    if (p.sentAt === undefined) return;
    const t = now();
    if (count === latencies.length) {
      const grown = new Float64Array(latencies.length * 2);
      grown.set(latencies);
      latencies = grown;
    }
    latencies[count++] = t - p.sentAt;
    if (!firstAt) firstAt = t;
    lastAt = t;
  };
  shell.subscribe('bench-start', () => shell.subscribe('progress', record, -1), 1);
  shell.subscribe('bench-done', () => {
    const sorted = latencies.slice(0, count).sort();
    const at = (q) => (count ? sorted[Math.min(count - 1, Math.floor(q * count))] : 0);
    shell.invoke('Bench', 'report', [{ count, firstAt, lastAt, median: at(0.5), p99: at(0.99), max: at(1) }]);
  }, 1);
})();

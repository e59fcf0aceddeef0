// Stands in for the installer page until it is built: shows the progress
// events it receives and answers "close" by quitting. It starts nothing.
const shell = window.__zovraShell;
const status = document.getElementById('status');
const rows = new Map();
const show = () => {
  status.textContent = [...rows.entries()].map(([name, p]) => `${name}: ${p.status} (${p.progress})`).join(' · ');
};
shell.subscribe('progress', (p) => { rows.set(p.name, p); show(); }, -1);
shell.subscribe('close', () => shell.quit(), -1);

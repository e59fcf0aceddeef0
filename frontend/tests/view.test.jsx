import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppRow } from '../src/view/AppRow.jsx';
import { formatModified, formatSize } from '../src/view/format.js';
import { createInitialRecord } from '../src/store/installStore.js';

function renderRow(name, change) {
  const { container } = render(<AppRow name={name} status={{ ...createInitialRecord(), ...change }} />);
  const fill = container.querySelector('.progress-fill');
  const statusLine = container.querySelector('.status-line');
  return {
    container,
    fillWidth: fill.style.width,
    fillTone: [...fill.classList].find((c) => c.startsWith('progress-fill-')),
    statusText: statusLine.textContent,
    statusError: statusLine.classList.contains('status-line-error'),
    statusDefault: statusLine.classList.contains('text-default'),
    version: container.querySelector('.version-label')?.textContent ?? null,
    cells: [...container.querySelectorAll('.row-cell')].map((cell) => cell.textContent),
  };
}

describe('an application row', () => {
  // record fields -> what the row shows
  it.each([
    ['before any event', {}, { width: '0%', tone: 'progress-fill-in-progress', status: 'Starting... (0.0%)', error: false }],
    ['45.06 per cent', { progress: 45.06, status: '1:05 remaining' }, { width: '45%', tone: 'progress-fill-in-progress', status: '1:05 remaining (45.1%)', error: false }],
    ['99.95 per cent: full but blue, still a percentage', { progress: 99.95, status: '0:00 remaining' }, { width: '100%', tone: 'progress-fill-in-progress', status: '0:00 remaining (100.0%)', error: false }],
    ['exactly 100', { progress: 100, status: 'Installed' }, { width: '100%', tone: 'progress-fill-complete', status: 'Installed', error: false }],
    ['a whole 90 while installing', { progress: 90, status: 'Extracting...' }, { width: '90%', tone: 'progress-fill-in-progress', status: 'Extracting... (90.0%)', error: false }],
    ['a half rounds upward in the fill', { progress: 12.5, status: 's' }, { width: '13%', tone: 'progress-fill-in-progress', status: 's (12.5%)', error: false }],
    ['unavailable, whatever its progress', { progress: 30, available: false, status: 'Not Available', error: 'Service not available' }, { width: '100%', tone: 'progress-fill-unavailable', status: 'Service not available', error: true }],
    ['unavailable at 100', { progress: 100, available: false, status: 'Download complete', error: 'Service not available' }, { width: '100%', tone: 'progress-fill-unavailable', status: 'Service not available', error: true }],
    ['failed while available', { progress: 0, status: 'Failed', error: 'Installation failed' }, { width: '0%', tone: 'progress-fill-in-progress', status: 'Installation failed', error: true }],
    ['an empty error counts as none', { progress: 10, status: 's', error: '' }, { width: '10%', tone: 'progress-fill-in-progress', status: 's (10.0%)', error: false }],
  ])('%s', (_label, record, expected) => {
    const row = renderRow('Halvorine', record);
    expect(row.fillWidth).toBe(expected.width);
    expect(row.fillTone).toBe(expected.tone);
    expect(row.statusText).toBe(expected.status);
    expect(row.statusError).toBe(expected.error);
    expect(row.statusDefault).toBe(!expected.error);
  });

  it.each([
    [undefined, null],
    ['', null],
    ['2.4.1', '(v2.4.1)'],
  ])('shows version %j as the label %j', (version, label) => {
    expect(renderRow('Pimbrasco', { version }).version).toBe(label);
  });

  it.each([
    [0, '0.0MB'],
    [0.05, '0.1MB'],
    [512.25, '512.3MB'],
    [1.15, '1.2MB'],
    [283.7421875, '283.7MB'],
  ])('shows size %s as %s', (size, text) => {
    expect(formatSize(size)).toBe(text);
    expect(renderRow('Pimbrasco', { size }).cells[1]).toBe(text);
  });

  it('shows the time, the size and the kind in its three columns', () => {
    const row = renderRow('Halvorine', {});
    expect(row.cells).toHaveLength(3);
    expect(row.cells[0]).toMatch(/^Today at /);
    expect(row.cells[1]).toBe('0.0MB');
    expect(row.cells[2]).toBe('Application');
  });

  it.each([
    ['Halvorine', 'halvorine.png'],
    ['Pimbrasco', 'pimbrasco.png'],
    ['Anything else', 'pimbrasco.png'],
  ])('gives %s the icon %s with its alternative text', (name, file) => {
    render(<AppRow name={name} status={createInitialRecord()} />);
    const icon = screen.getByRole('img');
    expect(icon.getAttribute('alt')).toBe(`${name} icon`);
    expect(icon.getAttribute('src')).toMatch(new RegExp(`${file}$`));
  });
});

describe('the time text', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  // The space before am/pm is whatever the locale data has (often U+202F).
  it.each([
    [new Date(2026, 11, 17, 15, 7), /^Today at 3:07\s(pm)$/u],
    [new Date(2026, 11, 17, 0, 5), /^Today at 12:05\s(am)$/u],
    [new Date(2026, 11, 17, 12, 30), /^Today at 12:30\s(pm)$/u],
    [new Date(2026, 11, 17, 9, 59), /^Today at 9:59\s(am)$/u],
  ])('at %s reads as the pattern %s', (now, pattern) => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
    expect(formatModified()).toMatch(pattern);
  });

  it('is the time of each render, not a stored one', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2026, 11, 17, 15, 7));
    const status = createInitialRecord();
    const { container, rerender } = render(<AppRow name="Halvorine" status={status} />);
    const timeCell = () => container.querySelector('.row-cell').textContent;
    expect(timeCell()).toMatch(/3:07/);
    vi.setSystemTime(new Date(2026, 11, 17, 16, 42));
    rerender(<AppRow name="Halvorine" status={{ ...status }} />);
    expect(timeCell()).toMatch(/4:42/);
  });
});

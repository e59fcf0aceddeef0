// Texts of one application row.

// Numbers get one decimal, a tie going to the larger neighbour. Ties are
// judged on the decimal value as written (1.15 -> 1.2, 99.95 -> 100.0): the
// scaled value is cut to 15 significant digits first, which drops the binary
// representation error that would otherwise turn 1.15 into 11.4999... tenths.
export function formatOneDecimal(value) {
  const tenths = Math.round(Number((value * 10).toPrecision(15)));
  return (tenths / 10).toFixed(1);
}

const TIME_FORMAT = new Intl.DateTimeFormat('en-US', { hour: 'numeric', minute: '2-digit', hour12: true });

export function formatModified() {
  return `Today at ${TIME_FORMAT.format(new Date()).toLowerCase()}`;
}

export function formatSize(size) {
  return `${formatOneDecimal(size)}MB`;
}

export function formatStatusLine(record) {
  if (record.error) return record.error;
  if (record.progress === 100) return record.status;
  return `${record.status} (${formatOneDecimal(record.progress)}%)`;
}

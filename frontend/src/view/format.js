// Texts of one application row.

// Numbers get one decimal, a tie going to the larger neighbour. Ties are
// judged on the value as written in decimal: 1.15 gives 1.2 and 99.95 gives
// 100.0, where toFixed would look at the binary value and give 1.1.
export function formatOneDecimal(value) {
  return (Math.round(value * 10) / 10).toFixed(1);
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

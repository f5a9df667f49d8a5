// Texts made from values: errors, dates, sizes, file-name stamps.

export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

export function isMissing(value) {
  return value === undefined || value === null || value === '';
}

const two = (n) => String(n).padStart(2, '0');

// Today as YYMMDD, for the proposed names of backup files.
export function getFormattedDate() {
  const now = new Date();
  return two(now.getFullYear() % 100) + two(now.getMonth() + 1) + two(now.getDate());
}

// RFC 3339 as the program writes it, with any number of fraction digits. Parsed here because
// web engines differ on how many fraction digits Date accepts.
const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?([Zz]|[+-]\d{2}:\d{2})$/;

function parseDateTime(text) {
  const match = RFC3339.exec(text);
  if (!match) return new Date(text);
  const [, year, month, day, hour, minute, second, fraction = '0', zone] = match;
  const millis = Math.floor(Number('0.' + fraction) * 1000);
  let offsetMinutes = 0;
  if (zone !== 'Z' && zone !== 'z') {
    const sign = zone[0] === '-' ? -1 : 1;
    offsetMinutes = sign * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4, 6)));
  }
  const utc = Date.UTC(Number(year), Number(month) - 1, Number(day), Number(hour),
                       Number(minute), Number(second), millis);
  return new Date(utc - offsetMinutes * 60000);
}

// A stored date and time in local terms, by `shape` (a function of the Date); '-' when there is
// none, and the text as it is when it is no date.
function formatLocal(value, shape) {
  if (value === undefined || value === null || value === '') return '-';
  const date = parseDateTime(String(value));
  if (Number.isNaN(date.getTime())) return String(value);
  return shape(date);
}

const dateOf = (date) => `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
const timeOf = (date) => `${two(date.getHours())}:${two(date.getMinutes())}`;

// The local calendar date of a stored date and time, as YYYY-MM-DD.
export const formatLocalDate = (value) => formatLocal(value, dateOf);

// ... with the time of day: YYYY-MM-DD HH:MM.
export const formatLocalDateTime = (value) =>
  formatLocal(value, (date) => `${dateOf(date)} ${timeOf(date)}`);

// A recent moment as people say it: 12月15日 12:00.
export const formatMonthDayTime = (value) =>
  formatLocal(value, (date) => `${date.getMonth() + 1}月${date.getDate()}日 ${timeOf(date)}`);

// A file's size for people: 12.3 MB, 860 KB, 1.25 GB.
export function formatBytes(bytes) {
  const count = Number(bytes) || 0;
  const kb = 1024;
  const mb = kb * kb;
  if (count < mb) return `${Math.ceil(count / kb)} KB`;
  if (count < mb * kb) return `${(count / mb).toFixed(1)} MB`;
  return `${(count / mb / kb).toFixed(2)} GB`;
}

export const PRODUCT_NAME = 'Kestrune';

// Age of a post as one whole number and one unit letter; days are the largest unit.
export function relativeAge(publishedAt, nowMs = Date.now()) {
  const age = Math.max(0, nowMs / 1000 - publishedAt);
  let value = age;
  let unit = 's';
  if (value >= 60) {
    value /= 60;
    unit = 'm';
    if (value >= 60) {
      value /= 60;
      unit = 'h';
      if (value >= 24) {
        value /= 24;
        unit = 'd';
      }
    }
  }
  return `${Math.max(1, Math.trunc(value))}${unit}`;
}

export function initialOf(name) {
  const trimmed = (name ?? '').trim();
  return (trimmed ? [...trimmed][0] : PRODUCT_NAME[0]).toUpperCase();
}

export function shortKey(key) {
  return key.length > 16 ? `${key.slice(0, 8)}…${key.slice(-6)}` : key;
}

// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { initialOf, relativeAge, shortKey } from './format.js';

const NOW_MS = 1_800_000_000_000;
const secondsAgo = (seconds) => NOW_MS / 1000 - seconds;

describe('relativeAge', () => {
  it.each([
    [-30, '1s'],
    [0, '1s'],
    [59.9, '59s'],
    [60, '1m'],
    [3599, '59m'],
    [3600, '1h'],
    [86399, '23h'],
    [86400, '1d'],
    [400 * 86400, '400d'],
  ])('%s seconds ago reads %s', (age, text) => {
    expect(relativeAge(secondsAgo(age), NOW_MS)).toBe(text);
  });
});

describe('shortKey', () => {
  it.each([
    ['a'.repeat(16), 'a'.repeat(16)],
    ['0123456789abcdefg', '01234567…bcdefg'],
    ['ab'.repeat(32), 'abababab…ababab'],
  ])('%s becomes %s', (key, short) => {
    expect(shortKey(key)).toBe(short);
  });
});

describe('initialOf', () => {
  it.each([
    ['', 'K'],
    ['   ', 'K'],
    ['  mira', 'M'],
    ['élan', 'É'],
  ])('%j gives %s', (name, initial) => {
    expect(initialOf(name)).toBe(initial);
  });
});

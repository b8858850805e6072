export const panelCardClass = 'rounded-xl border border-ink-800 bg-ink-900 p-5';

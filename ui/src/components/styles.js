// The shared look of text fields and of the gradient action buttons.
export const inputClass =
  'w-full rounded-lg bg-ink-900 border border-ink-700 p-2.5 text-sm text-neutral-200 placeholder:text-neutral-500 focus:outline-none focus:ring-2 focus:ring-ksblue-500/50 focus:border-ksblue-500';

export const primaryButtonClass =
  'px-5 py-2 rounded-lg bg-kestrune-gradient text-white text-sm font-semibold shadow-lg shadow-ksblue-600/20 hover:brightness-110 transition disabled:opacity-40 disabled:cursor-not-allowed';

// Titles, names and bios may hold words longer than their column: they wrap anywhere rather
// than widen the column.
export const wrapLongWords = '[overflow-wrap:anywhere]';

export const errorLineClass = 'text-sm text-red-400';

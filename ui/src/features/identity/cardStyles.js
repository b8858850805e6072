// The look shared by the passphrase screens and the welcome dialog.
export const screenClass = 'min-h-screen bg-ink-950 text-neutral-200 flex items-center justify-center px-4';
export const cardClass = 'w-full max-w-sm rounded-xl border border-ink-700 bg-ink-900 p-6 shadow-2xl';
export const headingClass = 'text-lg font-semibold text-neutral-100 mb-1';
export const explanationClass = 'text-sm text-neutral-400 mb-4';
export const fieldClass =
  'w-full rounded-lg bg-ink-950 border border-ink-700 p-2.5 text-sm text-neutral-200 placeholder:text-neutral-500 focus:outline-none focus:ring-2 focus:ring-ksblue-500/50 focus:border-ksblue-500 mb-3';
export const messageClass = 'text-sm text-red-400 mb-3';
export const mainButtonClass =
  'w-full rounded-lg bg-kestrune-gradient text-white text-sm font-semibold py-2.5 shadow-lg shadow-ksblue-600/20 hover:brightness-110 transition disabled:opacity-40 disabled:cursor-not-allowed';
export const continueButtonClass =
  'w-full rounded-lg bg-kestrune-gradient text-white text-sm font-semibold py-2.5 shadow-lg shadow-ksblue-600/20 hover:brightness-110 transition';
export const passphraseBoxClass =
  'w-full rounded-lg bg-ink-950 border border-ink-700 p-2.5 text-sm text-neutral-200 mb-4 font-mono break-all select-all';
export const downloadButtonClass =
  'w-full rounded-lg border border-ink-700 text-neutral-200 text-sm font-semibold py-2.5 mb-2 hover:bg-ink-800 transition';

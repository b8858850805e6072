export const PASSPHRASE_FILE_NAME = 'kestrune-passphrase.txt';

export function passphraseFileText(passphrase, now = new Date()) {
  return [
    'Kestrune passphrase',
    `Saved: ${now.toISOString()}`,
    '',
    passphrase,
    '',
    'Keep this file somewhere private and offline (not a cloud-synced folder) -',
    'there is no way to recover your identity if this passphrase is lost.',
  ].join('\n') + '\n';
}

export function downloadPassphraseFile(passphrase) {
  const url = URL.createObjectURL(new Blob([passphraseFileText(passphrase)], { type: 'text/plain' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = PASSPHRASE_FILE_NAME;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

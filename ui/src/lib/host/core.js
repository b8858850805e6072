// Loaded only inside the desktop program, on the first desktop notification: hands a
// command to the host bridge that the desktop program's web view puts into the page.
export async function invoke(command, args = {}, options) {
  return window.__KESTRUNE_HOST__.invoke(command, args, options);
}

// What the page shows for a failure: an error's message, any other thrown value as text.
export function errorText(failure) {
  return failure instanceof Error ? failure.message : String(failure);
}

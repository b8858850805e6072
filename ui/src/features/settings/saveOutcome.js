// The action state after update_profile answered: a profile stored locally but not put
// on the network is reported as partial, with the service's reason.
export function saveOutcome(answer) {
  if (answer.network_synced === true) return { kind: 'success' };
  return {
    kind: 'partial',
    message: `Saved locally, not yet synced to the network (${answer.network_error ?? 'unknown error'}). It'll keep this device's copy either way.`,
  };
}

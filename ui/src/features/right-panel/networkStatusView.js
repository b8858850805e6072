const ISOLATED_DETAIL =
  "Your Freenet node is running but isn't connected to anyone, so feeds will look empty and posts won't publish. A VPN or a restrictive firewall is the most common cause; both can block the NAT hole-punching Freenet needs. It can also just take a minute or two on a cold start.";

// What the network card shows for the last status answer (or none yet) and whether the
// delegate service answered the last poll at all.
export function networkStatusView(status, unreachable) {
  if (unreachable) {
    return {
      dot: 'bg-red-500',
      label: 'Delegate unreachable',
      detail: "The local Kestrune delegate isn't answering, so its Freenet connection can't be checked.",
    };
  }
  if (!status) return { dot: 'bg-neutral-600 animate-pulse', label: 'Checking…', detail: null };
  switch (status.state) {
    case 'connected':
      return {
        dot: 'bg-emerald-500',
        label: status.peer_count === 1 ? 'Connected (1 peer)' : `Connected (${status.peer_count} peers)`,
        detail: null,
      };
    case 'isolated':
      return { dot: 'bg-amber-500', label: 'No peer connections', detail: ISOLATED_DETAIL };
    case 'locked':
      return {
        dot: 'bg-neutral-600',
        label: 'Waiting for unlock',
        detail: 'Freenet connects once your identity is unlocked.',
      };
    case 'unknown':
    default:
      // The service sends no other state; anything else is shown as an unanswered query.
      return {
        dot: 'bg-red-500',
        label: "Can't reach your Freenet node",
        detail: status.query_error ?? "The local Freenet node didn't answer a status query.",
      };
  }
}

export function showsFailingOperationsWarning(status, unreachable) {
  return !unreachable && status?.state === 'connected' && Boolean(status.last_error);
}

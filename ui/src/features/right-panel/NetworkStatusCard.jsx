import { useEffect, useState } from 'react';
import { GlobeIcon } from '../../components/icons.jsx';
import { delegateClient } from '../../lib/delegateClient.js';
import { panelCardClass } from './panelCard.js';
import { networkStatusView, showsFailingOperationsWarning } from './networkStatusView.js';

export const STATUS_POLL_MS = 5000;

const FAILING_WARNING =
  'Recent network operations are failing. The public gateways can be flaky; retrying usually works.';

export function NetworkStatusCard() {
  const [status, setStatus] = useState(null);
  const [unreachable, setUnreachable] = useState(false);

  useEffect(() => {
    let shown = true;
    let inFlight = false;
    function poll() {
      if (inFlight) return;
      inFlight = true;
      delegateClient
        .getNetworkStatus()
        .then(
          (answer) => {
            if (!shown) return;
            setStatus(answer);
            setUnreachable(false);
          },
          () => {
            if (shown) setUnreachable(true);
          },
        )
        .finally(() => {
          inFlight = false;
        });
    }
    poll();
    const timer = setInterval(poll, STATUS_POLL_MS);
    return () => {
      shown = false;
      clearInterval(timer);
    };
  }, []);

  const view = networkStatusView(status, unreachable);
  return (
    <section className={`${panelCardClass} text-sm text-neutral-400 leading-relaxed`}>
      <h2 className="flex items-center gap-2 mb-2">
        <GlobeIcon className="w-4 h-4 text-neutral-500" />
        <span className="text-neutral-100 font-semibold">Freenet Network</span>
      </h2>
      <p className="flex items-center gap-2 text-neutral-300">
        <span aria-hidden="true" className={`w-2 h-2 rounded-full shrink-0 ${view.dot}`} />
        {view.label}
      </p>
      {view.detail && <p className="text-neutral-500 mt-1">{view.detail}</p>}
      {showsFailingOperationsWarning(status, unreachable) && (
        <p className="text-amber-500/90 mt-1">{FAILING_WARNING}</p>
      )}
    </section>
  );
}

import { NetworkStatusCard } from './NetworkStatusCard.jsx';
import { panelCardClass as cardClass } from './panelCard.js';
import { SearchBox } from './SearchBox.jsx';

const INFO_TEXT =
  'Every post here is signed by your own keys and stored on Freenet: no publisher account, no platform that can pull it down.';

export function RightPanel({ onOpenPost, onViewAuthor }) {
  return (
    <aside className="w-72 shrink-0 hidden lg:block px-5 py-5 space-y-4">
      <SearchBox onOpenPost={onOpenPost} onViewAuthor={onViewAuthor} />
      <section className={cardClass}>
        <img src="/logo.png" alt="" className="w-9 h-9 mb-3" />
        <h2 className="text-neutral-100 font-semibold mb-1">Sovereign by design</h2>
        <p className="text-sm text-neutral-400 leading-relaxed">{INFO_TEXT}</p>
      </section>
      <NetworkStatusCard />
      <section className={`${cardClass} text-sm text-neutral-400 leading-relaxed`}>
        <h2 className="text-neutral-100 font-semibold mb-1">Local Delegate</h2>
        <p>
          {'Reads and writes go through your local Delegate daemon on '}
          <code className="text-kscyan-400 font-mono">127.0.0.1:47021</code>
          {'. Nothing leaves this machine except signed contract state.'}
        </p>
      </section>
    </aside>
  );
}

import { PlusIcon } from '../components/icons.jsx';
import { navTabs } from './navTabs.js';

const activeTabClass =
  'w-full flex items-center gap-3 px-3 py-2 rounded-lg text-sm font-medium transition-colors bg-ink-800 text-white';
const inactiveTabClass =
  'w-full flex items-center gap-3 px-3 py-2 rounded-lg text-sm font-medium transition-colors text-neutral-400 hover:bg-ink-850 hover:text-neutral-100';

export function Sidebar({ tab, onChange }) {
  return (
    <aside className="w-60 shrink-0 h-screen sticky top-0 flex flex-col border-r border-ink-800 bg-ink-900/60">
      <div className="flex items-center gap-2 px-5 py-5">
        <img src="/logo.png" alt="" className="w-8 h-8" />
        <span className="text-lg font-semibold tracking-tight text-neutral-100">Kestrune</span>
      </div>
      <nav className="flex-1 px-3 space-y-0.5">
        {navTabs.map(({ id, label, icon: Icon }) => {
          const active = id === tab;
          return (
            <button
              key={id}
              type="button"
              onClick={() => onChange(id)}
              aria-current={active ? 'page' : undefined}
              className={active ? activeTabClass : inactiveTabClass}
            >
              <Icon className={active ? 'text-ksblue-400' : undefined} />
              {label}
            </button>
          );
        })}
      </nav>
      <div className="p-3">
        <button
          type="button"
          onClick={() => onChange('editor')}
          className="w-full flex items-center justify-center gap-2 rounded-lg bg-kestrune-gradient text-white text-sm font-semibold py-2.5 shadow-lg shadow-ksblue-600/20 hover:brightness-110 transition"
        >
          <PlusIcon className="w-4 h-4" />
          New post
        </button>
      </div>
    </aside>
  );
}

import { useEffect, useState } from 'react';
import { delegateClient } from '../lib/delegateClient.js';
import { subscribeNewPostNotifications } from '../lib/desktopBridge.js';
import { UnlockScreen } from '../features/identity/UnlockScreen.jsx';
import { WelcomeDialog } from '../features/identity/WelcomeDialog.jsx';
import { RightPanel } from '../features/right-panel/RightPanel.jsx';
import { MainColumn } from './MainColumn.jsx';
import { Sidebar } from './Sidebar.jsx';
import { startLockStatus } from './startLockStatus.js';

// When the service cannot say, even after it had its time to start, the page goes on as if
// unlocked and each view reports its own failures.
const UNLOCKED = { locked: false, has_existing_identity: true };

export function App() {
  const [tab, setTab] = useState('feed');
  const [openPublisher, setOpenPublisher] = useState(null);
  const [openPost, setOpenPost] = useState(null);
  const [lockStatus, setLockStatus] = useState(null);
  const [welcome, setWelcome] = useState(null);

  useEffect(() => {
    let gone = false;
    startLockStatus(delegateClient, { cancelled: () => gone }).then(setLockStatus, () => setLockStatus(UNLOCKED));
    return () => {
      gone = true;
    };
  }, []);

  const unlocked = lockStatus !== null && !lockStatus.locked;

  useEffect(() => {
    if (!unlocked) return undefined;
    return subscribeNewPostNotifications();
  }, [unlocked]);

  useEffect(() => {
    if (!unlocked) return;
    delegateClient.getProfile().then(
      (profile) => setWelcome(typeof profile?.display_name === 'string' && profile.display_name.trim() === ''),
      () => setWelcome(false),
    );
  }, [unlocked]);

  if (lockStatus === null) return <div className="min-h-screen bg-ink-950" />;
  if (lockStatus.locked) {
    return (
      <UnlockScreen
        hasExistingIdentity={lockStatus.has_existing_identity}
        onUnlocked={() => setLockStatus(UNLOCKED)}
      />
    );
  }

  const navigation = {
    selectTab(id) {
      setOpenPost(null);
      setOpenPublisher(null);
      setTab(id);
    },
    viewAuthor(pubkey) {
      setOpenPost(null);
      setOpenPublisher(pubkey);
    },
    openPost: setOpenPost,
    closePost: () => setOpenPost(null),
    closePublisher: () => setOpenPublisher(null),
  };

  return (
    <div className="min-h-screen bg-ink-950 text-neutral-200 flex">
      <Sidebar tab={tab} onChange={navigation.selectTab} />
      <main className="flex-1 min-w-0 border-x border-ink-800">
        <MainColumn tab={tab} openPost={openPost} openPublisher={openPublisher} navigation={navigation} />
      </main>
      <RightPanel onOpenPost={navigation.openPost} onViewAuthor={navigation.viewAuthor} />
      {welcome && <WelcomeDialog onDone={() => setWelcome(false)} />}
    </div>
  );
}

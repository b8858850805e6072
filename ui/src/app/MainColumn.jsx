import { PostView } from '../components/PostView.jsx';
import { delegateClient } from '../lib/delegateClient.js';
import { AboutView } from '../features/about/AboutView.jsx';
import { DraftEditor } from '../features/editor/DraftEditor.jsx';
import { FeedView } from '../features/feeds/FeedView.jsx';
import { FollowingView } from '../features/following/FollowingView.jsx';
import { ProfileView } from '../features/profile/ProfileView.jsx';
import { PublisherView } from '../features/publisher/PublisherView.jsx';
import { SettingsView } from '../features/settings/SettingsView.jsx';

const feedTabs = {
  feed: {
    title: 'Home',
    fetchItems: () => delegateClient.getFollowingFeed(),
    emptyMessage: 'No posts yet. Follow a publisher from the Following tab to see their posts here.',
  },
  latest: {
    title: 'Latest',
    fetchItems: () => delegateClient.getLatestFeed(),
    emptyMessage: 'No posts yet. Be the first to publish one from the Draft tab.',
  },
};

// The first of these that applies takes the main column: an open post, an open
// publisher, then the current tab's view.
export function MainColumn({ tab, openPost, openPublisher, navigation }) {
  const openProfile = () => navigation.selectTab('profile');

  if (openPost) {
    return (
      <PostView
        post={openPost}
        onBack={navigation.closePost}
        onOpenProfile={openProfile}
        onViewAuthor={navigation.viewAuthor}
      />
    );
  }
  if (openPublisher) return <PublisherView authorPubkey={openPublisher} onBack={navigation.closePublisher} />;

  switch (tab) {
    case 'feed':
    case 'latest': {
      const feed = feedTabs[tab];
      return (
        <FeedView
          key={tab}
          title={feed.title}
          fetchItems={feed.fetchItems}
          emptyMessage={feed.emptyMessage}
          onOpenProfile={openProfile}
          onViewAuthor={navigation.viewAuthor}
        />
      );
    }
    case 'following':
      return <FollowingView onViewAuthor={navigation.viewAuthor} />;
    case 'editor':
      return <DraftEditor />;
    case 'profile':
      return <ProfileView onEditProfile={() => navigation.selectTab('settings')} />;
    case 'about':
      return <AboutView />;
    case 'settings':
      return <SettingsView />;
    default:
      return null;
  }
}

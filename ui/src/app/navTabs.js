import { GearIcon, GlobeIcon, HomeIcon, InfoIcon, PencilIcon, UserIcon, UserPlusIcon } from '../components/icons.jsx';

export const navTabs = [
  { id: 'feed', label: 'Home', icon: HomeIcon },
  { id: 'latest', label: 'Latest', icon: GlobeIcon },
  { id: 'following', label: 'Following', icon: UserPlusIcon },
  { id: 'editor', label: 'Draft', icon: PencilIcon },
  { id: 'profile', label: 'Profile', icon: UserIcon },
  { id: 'about', label: 'About', icon: InfoIcon },
  { id: 'settings', label: 'Settings', icon: GearIcon },
];

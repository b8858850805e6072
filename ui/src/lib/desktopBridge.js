import { delegateClient } from './delegateClient.js';

// The desktop program's web view injects this object; an ordinary browser has none.
export function hasHostBridge() {
  return typeof window !== 'undefined' && window.__KESTRUNE_HOST__ != null;
}

export async function showDesktopNotification(title, body) {
  if (hasHostBridge()) {
    const { invoke } = await import('./host/core.js');
    await invoke('show_notification', { title, body });
    return;
  }
  if (typeof Notification === 'undefined') return;
  if (Notification.permission === 'default') await Notification.requestPermission();
  if (Notification.permission === 'granted') new Notification(title, { body });
}

export function newPostNotification(event) {
  return { title: `New from ${event.author_display_name}`, body: event.title };
}

export function subscribeNewPostNotifications(client = delegateClient) {
  return client.on('new_post', (event) => {
    if (event.event !== 'new_post') return;
    const { title, body } = newPostNotification(event);
    showDesktopNotification(title, body).catch((error) => {
      console.error('could not show a desktop notification', error);
    });
  });
}

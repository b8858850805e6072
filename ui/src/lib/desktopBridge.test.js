import { afterEach, describe, expect, it, vi } from 'vitest';
import { newPostNotification, showDesktopNotification, subscribeNewPostNotifications } from './desktopBridge.js';

function stubNotifications(permission, answer = permission) {
  const shown = [];
  class StubNotification {
    static permission = permission;
    static requestPermission = vi.fn(async () => {
      StubNotification.permission = answer;
      return answer;
    });
    constructor(title, options) {
      shown.push({ title, ...options });
    }
  }
  vi.stubGlobal('Notification', StubNotification);
  return { shown, StubNotification };
}

describe('desktop notifications', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    delete window.__KESTRUNE_HOST__;
  });

  it('titles a new post after its author, even an author without a name', () => {
    expect(newPostNotification({ author_display_name: 'Ada', title: 'Engines' })).toEqual({
      title: 'New from Ada',
      body: 'Engines',
    });
    expect(newPostNotification({ author_display_name: '', title: 'x' }).title).toBe('New from ');
  });

  it('hands the notification to the desktop program when its host bridge is present', async () => {
    const invoke = vi.fn(async () => null);
    window.__KESTRUNE_HOST__ = { invoke };
    const { shown } = stubNotifications('granted');
    await showDesktopNotification('New from Ada', 'Engines');
    expect(invoke).toHaveBeenCalledWith('show_notification', { title: 'New from Ada', body: 'Engines' }, undefined);
    expect(shown).toEqual([]);
  });

  it('fails when the desktop command fails', async () => {
    window.__KESTRUNE_HOST__ = { invoke: async () => Promise.reject(new Error('Command show_notification not found')) };
    await expect(showDesktopNotification('t', 'b')).rejects.toThrow('Command show_notification not found');
  });

  it.each([
    ['granted', 'granted', 1, false],
    ['denied', 'denied', 0, false],
    ['default', 'granted', 1, true],
    ['default', 'denied', 0, true],
  ])('in a browser with permission %s answered %s shows %i notification(s)', async (permission, answer, count, asked) => {
    const { shown, StubNotification } = stubNotifications(permission, answer);
    await showDesktopNotification('New from Ada', 'Engines');
    expect(shown).toHaveLength(count);
    if (count) expect(shown[0]).toEqual({ title: 'New from Ada', body: 'Engines' });
    expect(StubNotification.requestPermission).toHaveBeenCalledTimes(asked ? 1 : 0);
  });

  it('shows one notification per new_post event and logs a failure to show one', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const listeners = [];
    const client = { on: (name, listener) => listeners.push([name, listener]) && (() => {}) };
    window.__KESTRUNE_HOST__ = { invoke: vi.fn(async () => Promise.reject(new Error('no bus'))) };
    subscribeNewPostNotifications(client);
    expect(listeners[0][0]).toBe('new_post');
    listeners[0][1]({ event: 'new_post', author_display_name: 'Ada', title: 'Engines' });
    await vi.waitFor(() => expect(error).toHaveBeenCalledWith('could not show a desktop notification', expect.any(Error)));
    expect(window.__KESTRUNE_HOST__.invoke).toHaveBeenCalledTimes(1);
  });
});

// Scripts that the web view runs at the start of every page load, before the page's own.
#pragma once

namespace kestrune_desktop::shell {

// Name of the script message handler behind the host bridge.
inline constexpr const char* bridge_handler = "kestruneHost";

// The host bridge object: window.__KESTRUNE_HOST__.invoke(command, args = {}, options = {})
// returns a promise of the command's value that fails with the command's error text.
inline constexpr const char* bridge_script = R"JS((() => {
  const handler = window.webkit.messageHandlers.kestruneHost;
  const invoke = (cmd, args = {}, options = {}) =>
    handler.postMessage({ cmd, args, options }).catch((error) => {
      throw typeof error === 'string' ? error : error && error.message !== undefined ? error.message : String(error);
    });
  Object.defineProperty(window, '__KESTRUNE_HOST__', { value: Object.freeze({ invoke }) });
})();
)JS";

// Links with target "_blank" to http, https, mailto or tel addresses go to the host's open
// request instead of the web view.
inline constexpr const char* link_opening_script = R"JS((() => {
  const onClick = (event) => {
    let element = event.target;
    while (element && !(element.matches && element.matches('a'))) element = element.parentElement;
    if (!element) return;
    const href = element.href;
    if (href !== '' && /^(https?:\/\/|mailto:|tel:)/.test(href) && element.target === '_blank') {
      window.__KESTRUNE_HOST__.invoke('process:open', { path: href }).catch(() => {});
      event.preventDefault();
    }
  };
  const install = () => document.body.addEventListener('click', onClick);
  if (document.readyState === 'interactive' || document.readyState === 'complete') install();
  else window.addEventListener('DOMContentLoaded', install, true);
})();
)JS";

// The page's Notification API, routed to the host's notification facility.
inline constexpr const char* notification_script = R"JS((() => {
  const invoke = (cmd, args) => window.__KESTRUNE_HOST__.invoke(cmd, args);
  let permission = 'default';
  function Notification(title, options) {
    const fields = options || {};
    fields.title = title;
    Object.freeze(fields);
    invoke('notification:notify', { options: fields }).catch(() => {});
  }
  Notification.requestPermission = () =>
    invoke('notification:request_permission').then((answer) => {
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
      return permission;
    });
  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    get: () => permission,
    set: () => { throw new Error('Readonly property'); },
  });
  Object.defineProperty(window, 'Notification', { value: Notification, writable: true, configurable: true });
  invoke('notification:is_permission_granted')
    .then((granted) => { permission = granted == null ? 'default' : granted ? 'granted' : 'denied'; })
    .catch(() => {});
})();
)JS";

}  // namespace kestrune_desktop::shell

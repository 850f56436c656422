// Links to web, mail and phone addresses that would leave the app's only
// window open with the system's handler instead, through the opener plugin:
// links meant for a new window (target "_blank"), and Ctrl- or Shift-clicks
// on any link. Listens on the window, so the page sees the click first; a
// click the page has already handled is left alone. Injected into every page,
// once. Plain ES2020, no imports.
(function () {
  'use strict';

  var OPENABLE = ['http:', 'https:', 'mailto:', 'tel:'];

  function linkOf(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.nodeName === 'A' && typeof node.href === 'string') return node;
    }
    return null;
  }

  function protocolOf(address) {
    try {
      return new URL(address).protocol;
    } catch (_) {
      return '';
    }
  }

  // A new-window link leaves whatever the modifiers; otherwise only a plain
  // Ctrl or Shift click (Alt and Meta mean something else to the system).
  function leavesTheWindow(event, link) {
    if (link.target === '_blank') return true;
    return (event.ctrlKey || event.shiftKey) && !event.metaKey && !event.altKey;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var link = linkOf(event);
    if (!link || !leavesTheWindow(event, link)) return;
    var url = link.href;
    if (OPENABLE.indexOf(protocolOf(url)) < 0) return;
    var ipc = window.__VELMORA_IPC__;
    if (!ipc) return;
    event.preventDefault();
    ipc.invoke('plugin:opener|open_url', { url: url }).catch(function (error) {
      console.error('Failed to open ' + url + ':', error);
    });
  });
})();

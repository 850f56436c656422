// Ctrl- or Shift-clicks on links to web, mail and phone addresses (and links with
// target "_blank" that nothing else took) open with the system's handler, through
// the opener plugin. Listens on the window, so the page and the shell plugin's
// body listener see the click first. Injected into every page. Plain ES2020.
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

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    var link = linkOf(event);
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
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

// Links meant for a new window (target "_blank") to web, mail and phone addresses
// open with the system's handler, through the shell plugin, instead of leaving
// the app's only window. Injected into every page. Plain ES2020, no imports.
(function () {
  'use strict';

  var OPENABLE = ['http://', 'https://', 'mailto:', 'tel:'];

  function linkOf(event) {
    var path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (var i = 0; i < path.length; i++) {
      var node = path[i];
      if (node && node.nodeName === 'A' && typeof node.href === 'string') return node;
    }
    return null;
  }

  function onClick(event) {
    var link = linkOf(event);
    if (!link || link.target !== '_blank') return;
    var address = link.href;
    if (!OPENABLE.some(function (prefix) { return address.startsWith(prefix); })) return;
    var ipc = window.__VELMORA_IPC__;
    if (!ipc) return;
    event.preventDefault();
    ipc.invoke('plugin:shell|open', { path: address }).catch(function (error) {
      console.error('Failed to open ' + address + ':', error);
    });
  }

  // Injected at document start, before the body exists.
  function listen() {
    document.body.addEventListener('click', onClick);
  }
  if (document.body) listen();
  else document.addEventListener('DOMContentLoaded', listen, { once: true });
})();

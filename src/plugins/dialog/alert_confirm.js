// window.alert and window.confirm as native dialogs through the dialog plugin.
// Both return a Promise (the host's dialog cannot block the page's thread):
// alert resolves when closed, confirm with true for OK. Injected into every
// page. Plain ES2020.
(function () {
  'use strict';

  function ask(args) {
    var ipc = window.__VELMORA_IPC__;
    if (!ipc) return Promise.reject('the host bridge is not ready');
    return ipc.invoke('plugin:dialog|message', args);
  }

  window.alert = function (message) {
    return ask({ message: String(message === undefined ? '' : message), kind: 'info', buttons: 'Ok' }).then(
      function () {
        return undefined;
      }
    );
  };

  window.confirm = function (message) {
    return ask({ message: String(message === undefined ? '' : message), kind: 'info', buttons: 'OkCancel' }).then(
      function (choice) {
        return choice === 'Ok';
      }
    );
  };
})();

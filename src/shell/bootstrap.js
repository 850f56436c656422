// The page side of the command bridge. The host injects this script into every
// page before the page's own scripts; the page reaches it through
// `window.__VELMORA_IPC__` (web/src/lib/host). Plain ES2020, no imports.
//
// Page to host: `fetch` POST to ipc://localhost/<command>, JSON or raw bytes in
// and out. Host to page: the host evaluates `__VELMORA_IPC__.channel(...)` and
// `__VELMORA_IPC__.event(...)` in the page.
(function () {
  'use strict';

  // Injected again (a second injection point, a reload of the script): keep the
  // first runtime, its callbacks and its channel state.
  if (window.__VELMORA_IPC__) return;

  // Taken now, before any page script can wrap or replace the global.
  var hostFetch = fetch;

  var callbacks = new Map(); // id -> { fn, once }
  var nextCallbackId = 1;
  var channels = new Map(); // channel id -> { next, pending: Map<index, payload> }
  var listeners = new Map(); // event name -> array of callback ids

  // A throwing handler must neither stop the others nor disturb the bridge's
  // state, but it should still surface as an uncaught error of the page.
  function report(error) {
    setTimeout(function () {
      throw error;
    }, 0);
  }

  function messageOf(error) {
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  // Realm-independent, so bytes made in another frame or test context count too.
  function isBytes(value) {
    return (
      value != null &&
      (ArrayBuffer.isView(value) || Object.prototype.toString.call(value) === '[object ArrayBuffer]')
    );
  }

  function transformCallback(fn, once) {
    var id = nextCallbackId++;
    callbacks.set(id, { fn: fn, once: once === true });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
    channels.delete(id);
  }

  function runCallback(id, value) {
    var entry = callbacks.get(id);
    if (!entry) return false;
    if (entry.once) callbacks.delete(id);
    try {
      entry.fn(value);
    } catch (error) {
      report(error);
    }
    return true;
  }

  function readReply(response) {
    var type = (response.headers.get('Content-Type') || '').toLowerCase();
    if (response.status === 200) {
      if (type.indexOf('application/json') === 0) {
        return response.text().then(function (text) {
          return text === '' ? null : JSON.parse(text);
        });
      }
      return response.arrayBuffer();
    }
    return response.text().then(function (text) {
      var reason;
      try {
        reason = JSON.parse(text);
      } catch (_) {
        // An empty reason would tell the caller nothing.
        reason = text === '' ? 'IPC request failed with status ' + response.status : text;
      }
      throw { hostReason: reason };
    });
  }

  function invoke(cmd, args, options) {
    return new Promise(function (resolve, reject) {
      var headers = { 'X-Velmora-Invoke': '1' };
      var body;
      try {
        if (isBytes(args)) {
          headers['Content-Type'] = 'application/octet-stream';
          if (options && options.args !== undefined) {
            headers['X-Velmora-Args'] = encodeURIComponent(JSON.stringify(options.args));
          }
          body = args;
        } else {
          headers['Content-Type'] = 'application/json';
          // No arguments travel as no body: the host reads that as {}.
          body = args == null ? undefined : JSON.stringify(args);
        }
      } catch (error) {
        // Arguments that do not serialise (cycles, BigInt) never reach the host.
        reject(messageOf(error));
        return;
      }
      hostFetch('ipc://localhost/' + encodeURIComponent(cmd), {
        method: 'POST',
        headers: headers,
        body: body
      }).then(
        function (response) {
          return readReply(response).then(resolve, function (failure) {
            if (failure && Object.prototype.hasOwnProperty.call(failure, 'hostReason')) {
              reject(failure.hostReason);
            } else {
              reject(messageOf(failure));
            }
          });
        },
        function (error) {
          reject(messageOf(error));
        }
      );
    });
  }

  // Messages of one channel reach its callback strictly in index order; one that
  // arrives early waits for those before it.
  function channel(id, index, payload) {
    if (!callbacks.has(id)) return;
    if (typeof index !== 'number' || !Number.isInteger(index) || index < 0) return;
    var state = channels.get(id);
    if (!state) {
      state = { next: 0, pending: new Map() };
      channels.set(id, state);
    }
    if (index < state.next || state.pending.has(index)) return;
    state.pending.set(index, payload);
    while (state.pending.has(state.next)) {
      var message = state.pending.get(state.next);
      state.pending.delete(state.next);
      state.next += 1;
      if (!runCallback(id, message)) {
        channels.delete(id);
        return;
      }
    }
  }

  function addListener(event, id) {
    var ids = listeners.get(event);
    if (!ids) {
      ids = [];
      listeners.set(event, ids);
    }
    if (ids.indexOf(id) < 0) ids.push(id);
  }

  function removeListener(event, id) {
    var ids = listeners.get(event);
    var at = ids ? ids.indexOf(id) : -1;
    if (at < 0) return false;
    ids.splice(at, 1);
    if (ids.length === 0) listeners.delete(event);
    return true;
  }

  function event(name, payload) {
    var ids = listeners.get(name);
    if (!ids) return;
    // A copy: a listener may unlisten itself (or others) while we deliver.
    ids.slice().forEach(function (id) {
      runCallback(id, { event: name, id: id, payload: payload });
    });
  }

  function convertFileSrc(path, protocol) {
    return (protocol === undefined ? 'asset' : protocol) + '://localhost/' + encodeURIComponent(path);
  }

  var ipc = Object.freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    channel: channel,
    event: event,
    addListener: addListener,
    removeListener: removeListener,
    convertFileSrc: convertFileSrc
  });

  Object.defineProperty(window, '__VELMORA_IPC__', {
    value: ipc,
    writable: false,
    enumerable: false,
    configurable: false
  });
})();

// window.__QUORVALE__: the page's whole view of the native side, the same over every transport.
// Installed after a backend (window.__QUORVALE_BACKEND__, with send(message)) and the boot data
// (window.__QUORVALE_BOOT__). Messages to the native side:
//   {type: "call", id, name, args}   {type: "event", name, payload}
// Messages from it, handed to __QUORVALE__.__receive by the backend (a lost connection is told to
// the page's listeners as the local event "connectionLost", {reason}):
//   {type: "result", id, ok: true, value}   {type: "result", id, ok: false, error}
//   {type: "event", name, payload}          {type: "hook", name, payload}
(function () {
  'use strict';
  if (window.__QUORVALE__) return;

  var backend = window.__QUORVALE_BACKEND__;
  var boot = window.__QUORVALE_BOOT__ || {};
  var listeners = Object.create(null);
  var pending = new Map();
  var nextCallId = 1;
  var connectionLost = null;

  // Each initialisation value is the first element of an array under its key.
  var initialisationData = {};
  var data = boot.initialisationData || {};
  Object.keys(data).forEach(function (key) {
    initialisationData[key] = Object.freeze([data[key]]);
  });
  Object.freeze(initialisationData);

  function report(error) {
    // A failing listener must not stop the others; let it surface as an uncaught error.
    setTimeout(function () { throw error; }, 0);
  }

  function dispatch(name, payload) {
    var list = listeners[name];
    if (!list) return;
    list.slice().forEach(function (listener) {
      try {
        listener(payload);
      } catch (error) {
        report(error);
      }
    });
  }

  function settle(message) {
    var call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value);
    else call.reject(new Error(String(message.error || 'native call failed')));
  }

  function send(message) {
    if (!backend || typeof backend.send !== 'function') throw new Error('no native backend');
    backend.send(message);
  }

  var api = {
    initialisationData: initialisationData,

    // Which transport carries the calls: "webkit" (the desktop window: native drops and dialogs) or
    // "websocket" (browser mode: drops carry no paths, so the page offers a path field).
    transport: backend && typeof backend.kind === 'string' ? backend.kind : 'none',

    // Promise of the native function's answer; rejected when the native side reports an error.
    callNative: function (name) {
      var args = Array.prototype.slice.call(arguments, 1);
      return new Promise(function (resolve, reject) {
        if (connectionLost) {
          reject(connectionLost);
          return;
        }
        var id = nextCallId++;
        pending.set(id, { resolve: resolve, reject: reject });
        try {
          send({ type: 'call', id: id, name: String(name), args: args });
        } catch (error) {
          pending.delete(id);
          reject(error);
        }
      });
    },

    addEventListener: function (name, listener) {
      if (typeof listener !== 'function') return;
      (listeners[name] = listeners[name] || []).push(listener);
    },

    removeEventListener: function (name, listener) {
      var list = listeners[name];
      if (!list) return;
      var index = list.indexOf(listener);
      if (index >= 0) list.splice(index, 1);
    },

    emitEvent: function (name, payload) {
      try {
        send({ type: 'event', name: String(name), payload: payload === undefined ? null : payload });
      } catch (error) {
        report(error);
      }
    },

    // Backend entry points; not for the page.
    __receive: function (message) {
      if (!message || typeof message !== 'object') return;
      if (message.type === 'result') {
        settle(message);
      } else if (message.type === 'event') {
        dispatch(message.name, message.payload);
      } else if (message.type === 'hook') {
        var hook = typeof message.name === 'string' ? window[message.name] : undefined;
        if (typeof hook === 'function') {
          try {
            hook(message.payload);
          } catch (error) {
            report(error);
          }
        }
      }
    },

    __connectionLost: function (reason) {
      connectionLost = new Error(String(reason || 'connection to the native side lost'));
      pending.forEach(function (call) { call.reject(connectionLost); });
      pending.clear();
      // Told to the page as a local event, so it can say so instead of waiting for answers.
      dispatch('connectionLost', { reason: connectionLost.message });
    }
  };

  Object.defineProperty(window, '__QUORVALE__', { value: Object.freeze(api), writable: false, configurable: false });
})();

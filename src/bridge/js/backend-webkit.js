// Backend of window.__QUORVALE__ in the desktop web view: messages go to the script message handler
// "quorvale" as JSON text. A call's reply (the handler answers every message) is the JSON text of
// {"ok": true, "value": …} or {"ok": false, "error": "…"}. Events and hooks from the native side
// arrive as evaluated calls of window.__QUORVALE__.__receive(message).
(function () {
  'use strict';
  if (window.__QUORVALE_BACKEND__) return;

  function handler() {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (!handlers || !handlers.quorvale) throw new Error('no native message handler');
    return handlers.quorvale;
  }

  function deliver(message) {
    if (window.__QUORVALE__) window.__QUORVALE__.__receive(message);
  }

  window.__QUORVALE_BACKEND__ = Object.freeze({
    kind: 'webkit',
    send: function (message) {
      var reply = handler().postMessage(JSON.stringify(message));
      if (message.type !== 'call') return;
      Promise.resolve(reply).then(
        function (text) {
          var answer;
          try {
            answer = typeof text === 'string' ? JSON.parse(text) : { ok: false, error: 'malformed native answer' };
          } catch (error) {
            answer = { ok: false, error: 'malformed native answer' };
          }
          deliver({ type: 'result', id: message.id, ok: !!answer.ok, value: answer.value, error: answer.error });
        },
        function (error) {
          deliver({ type: 'result', id: message.id, ok: false, error: String(error && error.message || error) });
        });
    }
  });
})();

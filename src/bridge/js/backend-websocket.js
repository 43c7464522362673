// Backend of window.__QUORVALE__ in browser mode: one WebSocket to the serving process, on the same
// host and port as the page (the session cookie set with the page authorises it). Messages sent
// before the socket opens wait for it.
(function () {
  'use strict';
  if (window.__QUORVALE_BACKEND__) return;

  var waiting = [];
  var closed = false;
  var socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/__quorvale/ws');

  socket.addEventListener('open', function () {
    waiting.forEach(function (text) { socket.send(text); });
    waiting = [];
  });

  socket.addEventListener('message', function (event) {
    var message;
    try {
      message = JSON.parse(event.data);
    } catch (error) {
      return;
    }
    if (window.__QUORVALE__) window.__QUORVALE__.__receive(message);
  });

  socket.addEventListener('close', function () {
    closed = true;
    waiting = [];
    if (window.__QUORVALE__) window.__QUORVALE__.__connectionLost('the native side closed the connection');
  });

  window.__QUORVALE_BACKEND__ = Object.freeze({
    kind: 'websocket',
    send: function (message) {
      if (closed) throw new Error('the connection to the native side is closed');
      var text = JSON.stringify(message);
      if (socket.readyState === WebSocket.OPEN) socket.send(text);
      else waiting.push(text);
    }
  });
})();

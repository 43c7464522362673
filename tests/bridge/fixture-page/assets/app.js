// Exercises window.__QUORVALE__ the way the real page does and reports what it saw through the
// native function "report".
(function () {
  'use strict';
  var q = window.__QUORVALE__;
  var root = document.documentElement;
  var seen = { event: null, hook: null };

  window.presentUpdatePrompt = function (payload) {
    seen.hook = payload;
    finish();
  };

  q.addEventListener('fixtureEvent', function (payload) {
    seen.event = payload;
    finish();
  });

  var echo = q.callNative('echo', 1, 'two', { three: [3] });
  var unknown = q.callNative('noSuchFunction').then(
    function () { return 'resolved'; },
    function (error) { return 'rejected: ' + error.message; });

  var reported = false;
  function finish() {
    if (reported || !seen.event || !seen.hook) return;
    reported = true;
    Promise.all([echo, unknown]).then(function (answers) {
      q.callNative('report', {
        theme: root.getAttribute('data-theme'),
        bodyTheme: document.body.getAttribute('data-theme'),
        windowTheme: document.getElementById('app-window').getAttribute('data-theme'),
        lang: root.getAttribute('lang'),
        dataLang: root.getAttribute('data-lang'),
        embedded: root.classList.contains('is-native-embed') && document.body.classList.contains('is-native-embed'),
        viewportReady: document.body.classList.contains('is-viewport-ready'),
        statusbarHeight: root.style.getPropertyValue('--app-statusbar-height'),
        background: root.style.backgroundColor,
        appVersion: q.initialisationData.appVersion,
        isNative: q.initialisationData.isNative,
        echo: answers[0],
        unknown: answers[1],
        event: seen.event,
        hook: seen.hook,
        injected: window.__injected === true,
        inlineScriptRan: window.__inlineScriptRan === true
      });
    });
  }

  // Like the real page: announce readiness once the document (and the embed marks) are in place.
  function ready() { q.emitEvent('bridgeReady', { from: 'fixture' }); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
})();

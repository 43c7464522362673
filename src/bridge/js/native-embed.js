// Marks the document as hosted by the native application and applies the theme, language and
// background from the initialisation data before the page paints.
(function () {
  'use strict';

  function firstValue(key, fallback) {
    var data = window.__QUORVALE__ && window.__QUORVALE__.initialisationData;
    var entry = data ? data[key] : undefined;
    if (Array.isArray(entry) && entry.length > 0 && entry[0] !== undefined && entry[0] !== null && entry[0] !== '')
      return entry[0];
    return fallback;
  }

  function enableNativeEmbed() {
    var root = document.documentElement;
    var body = document.body;

    root.classList.add('is-native-embed');
    if (body) body.classList.add('is-native-embed');

    [root, body].forEach(function (element) {
      if (!element) return;
      element.style.setProperty('--app-statusbar-height', '32px');
      element.style.setProperty('--app-native-html-dock-height', '32px');
    });

    var theme = String(firstValue('uiTheme', 'light')) === 'dark' ? 'dark' : 'light';
    [document.getElementById('app-window'), root, body].forEach(function (element) {
      if (element) element.setAttribute('data-theme', theme);
    });

    var english = String(firstValue('uiLanguage', 'zh')) === 'en';
    root.setAttribute('lang', english ? 'en' : 'zh-CN');
    root.setAttribute('data-lang', english ? 'en' : 'zh');

    var background = String(firstValue('pageBackgroundHex', theme === 'dark' ? '#141820' : '#e0e5ec'));
    root.style.backgroundColor = background;
    if (body) body.style.backgroundColor = background;

    if (body) body.classList.add('is-viewport-ready');
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', enableNativeEmbed);
  else enableNativeEmbed();
})();

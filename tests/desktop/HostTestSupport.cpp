/*
 * Implements the host test helpers declared in HostTestSupport.h. These cover one-time GTK
 * start-up, pumping forwarded to MessageLoop, running page scripts in a WebKitWebView, writing zip
 * archives and the fixture page, capturing screenshots and single widget pixels, and writing
 * settings. runInPage and its completion callback share a ScriptResult through a heap-allocated
 * shared_ptr. runInPage pumps the loop until the callback marks that result done, then parses the
 * JSON the callback stored.
 */
#include "HostTestSupport.h"

#include "model/MessageLoop.h"
#include "model/SettingsStore.h"

#include <gtest/gtest.h>
#include <memory>
#include <zip.h>

namespace quorvale::testing
{

bool displayAvailable()
{
    // The lambda runs once, on the first call; every later call answers the cached result.
    static const bool available = []
    {
        // No accessibility bus: it would outlive the test.
        g_setenv("NO_AT_BRIDGE", "1", TRUE);
        return gtk_init_check(nullptr, nullptr) != FALSE;
    }();
    return available;
}

bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    return MessageLoop::pumpUntil(condition, limit);
}

void pumpFor(std::chrono::milliseconds duration)
{
    MessageLoop::pumpFor(duration);
}

namespace
{
struct ScriptResult
{
    bool done = false;
    std::string json;
    std::string error;
};

void onScriptFinished(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes ownership of the shared_ptr that runInPage allocated, so that pointer is freed on
    // every return path. The ScriptResult itself stays alive as long as either side holds it, even
    // after runInPage has timed out.
    std::unique_ptr<std::shared_ptr<ScriptResult>> holder(static_cast<std::shared_ptr<ScriptResult>*>(data));
    auto& state = **holder;
    GError* error = nullptr;
    JSCValue* value =
        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    // `done` is set before either branch, so a failing script also ends runInPage's wait.
    state.done = true;
    if (value == nullptr)
    {
        state.error = error != nullptr ? error->message : "script failed";
        g_clear_error(&error);
        return;
    }
    // Undefined has no JSON text, so it is mapped to "null" explicitly; a null from
    // jsc_value_to_json is mapped the same way.
    if (jsc_value_is_undefined(value))
        state.json = "null";
    else
    {
        gchar* text = jsc_value_to_json(value, 0);
        state.json = text != nullptr ? text : "null";
        g_free(text);
    }
    g_object_unref(value);
}
} // namespace

bridge::Json runInPage(WebKitWebView* view, const std::string& body, std::chrono::milliseconds limit)
{
    auto state = std::make_shared<ScriptResult>();
    // The heap copy of `state` passed as user data keeps the result alive for a callback that
    // arrives after the wait has given up.
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()),
                                                   nullptr, nullptr, nullptr, nullptr, onScriptFinished,
                                                   new std::shared_ptr<ScriptResult>(state));
    if (!pumpUntil([&] { return state->done; }, limit))
    {
        ADD_FAILURE() << "the page did not answer in time: " << body;
        return nullptr;
    }
    if (!state->error.empty())
    {
        ADD_FAILURE() << "script error: " << state->error << "\nin: " << body;
        return nullptr;
    }
    // Reached only after the callback has stored either "null" or JSON text produced by
    // JavaScriptCore.
    return bridge::Json::parse(state->json);
}

void writeZip(const std::filesystem::path& archive, const std::map<std::string, std::string>& files)
{
    int error = 0;
    // ZIP_TRUNCATE replaces any existing archive at this path rather than adding to it.
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // ASSERT_* only returns from this void helper, so a caller carries on after a failure unless
    // it checks HasFatalFailure.
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, content] : files)
    {
        // With freep 0 the buffer is not copied, so `content` must stay valid until zip_close;
        // `files` outlives this call, which guarantees that.
        zip_source_t* source = zip_source_buffer(zip, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    // The archive is written to disk only here; a nonzero answer means nothing usable was saved.
    ASSERT_EQ(zip_close(zip), 0);
}

std::map<std::string, std::string> fixturePageFiles(const std::string& extraScript)
{
    const std::string index = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Host fixture</title>
<link rel="stylesheet" href="/assets/style.css">
<script>window.__inlineScriptRan = true;</script>
<script src="/assets/app.js" defer></script>
</head><body><div id="app-window"><h1>Host fixture 澜衡</h1><p id="status">waiting</p></div></body></html>
)";
    const std::string style = "body { font: 16px sans-serif; margin: 24px; }\n"
                              "html[data-theme='dark'] body { color: #e6e6e6; }\n";
    // appBusyChanged payloads go to __log.busy as well. `extraScript` is spliced inside the same
    // strict-mode function, so it can use `q` and the log.
    const std::string app = R"((function () {
  'use strict';
  var q = window.__QUORVALE__;
  window.__log = { states: [], events: [], busy: [] };
  q.addEventListener('appStateChanged', function (state) {
    window.__log.states.push(state);
    document.getElementById('status').textContent =
      (state.entries || []).length + ' files, busy: ' + state.busy;
  });
  q.addEventListener('appBusyChanged', function (payload) { window.__log.busy.push(payload); });
  q.addEventListener('fixtureEvent', function (payload) { window.__log.events.push(payload); });
  function ready() {
    q.emitEvent('bridgeReady', { from: 'host fixture' });
    window.__ready = true;
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', ready);
  else ready();
)" + extraScript + "\n})();\n";
    return {{"index.html", index}, {"assets/style.css", style}, {"assets/app.js", app}};
}

namespace
{
GdkPixbuf* capture(GtkWindow* window)
{
    // No GdkWindow yet, or a window that is not mapped, gives nothing to read back.
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
    if (native == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window)))
        return nullptr;
    return gdk_pixbuf_get_from_window(native, 0, 0, gdk_window_get_width(native),
                                      gdk_window_get_height(native));
}
} // namespace

std::filesystem::path saveScreenshot(GtkWindow* window, const std::string& name,
                                     std::chrono::milliseconds settle)
{
    // The picture is read from the screen: windows of tests running beside this one may lie on top,
    // so this one comes to the front and redraws first.
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window)))
    {
        gdk_window_raise(native);
        gtk_widget_queue_draw(GTK_WIDGET(window));
        // The pump gives the raise and the queued redraw time to reach the screen before pixels
        // are read.
        pumpFor(settle);
    }
    GdkPixbuf* pixbuf = capture(window);
    if (pixbuf == nullptr)
        return {};
    // The directory comes from the build through QUORVALE_SCREENSHOT_DIR; on any failure the
    // caller gets an empty path.
    const auto file = std::filesystem::path(QUORVALE_SCREENSHOT_DIR) / (name + ".png");
    std::filesystem::create_directories(file.parent_path());
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr) != FALSE;
    g_clear_error(&error);
    g_object_unref(pixbuf);
    return saved ? file : std::filesystem::path();
}

long widgetPixel(GtkWidget* widget, int x, int y)
{
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    // The check uses the widget's own allocation, so coordinates are relative to the widget, not
    // its window.
    if (x < 0 || y < 0 || x >= width || y >= height)
        return -1;
    // The widget is drawn off screen into an RGB24 surface the size of its allocation. The unused
    // top byte is masked off, so for example a stored 0xFF336699 answers 0x336699.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const auto* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const auto pixel = reinterpret_cast<const std::uint32_t*>(row)[x];
    cairo_surface_destroy(surface);
    return static_cast<long>(pixel & 0xFFFFFFu);
}

void writeSettings(const std::filesystem::path& file, UiTheme theme, UiLanguage language)
{
    AppSettings settings;
    // With followSystemTheme false, the stored theme is the one applied, whatever the desktop
    // prefers.
    settings.followSystemTheme = false;
    settings.uiTheme = theme;
    settings.uiLanguage = language;
    // As in writeZip, a failed save stops only this helper, not the calling test.
    ASSERT_TRUE(SettingsStore(file, {}).save(settings));
}

} // namespace quorvale::testing

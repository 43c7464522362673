/*
 * Tracks whether the desktop prefers a dark appearance, combining the XDG desktop portal's
 * color-scheme setting with GTK's theme settings, and calls the listeners whenever the combined
 * answer flips. Impl holds all the state and is shared: each GLib callback that can outlive the
 * owner (the time limit, the bus lookup, the Read call and the change subscription) carries its
 * own heap shared_ptr, and close() marks Impl closed so late callbacks do nothing. start reads GTK
 * first. Only when a session bus exists does it race a time limit against an asynchronous bus
 * lookup and Read of the portal setting, while the change signal keeps later answers coming.
 * PortalState records how the question ended.
 */
#include "SystemAppearance.h"

#include <algorithm>
#include <filesystem>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <map>
#include <string>
#include <vector>

namespace quorvale::desktop
{

namespace
{

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearanceNamespace = "org.freedesktop.appearance";
constexpr const char* kColorSchemeKey = "color-scheme";

bool endsWithIgnoringCase(const std::string& text, const std::string& suffix)
{
    // Compares from the end, ASCII case-insensitively; a suffix longer than the text never
    // matches.
    if (text.size() < suffix.size())
        return false;
    return std::equal(suffix.rbegin(), suffix.rend(), text.rbegin(),
                      [](char a, char b) { return g_ascii_tolower(a) == g_ascii_tolower(b); });
}

bool namesDarkTheme(const char* name)
{
    if (name == nullptr)
        return false;
    const std::string text(name);
    // Names ending in ":dark" or "-dark" count as dark; a bare "dark" without a separator does
    // not.
    return endsWithIgnoringCase(text, ":dark") || endsWithIgnoringCase(text, "-dark");
}

// The portal wraps the value in one or more variants; answers -1 when it is not a number.
int colorSchemeFrom(GVariant* value)
{
    // Peels every variant layer while holding one reference at a time: a uint32 1 wrapped twice
    // yields 1, and strings or other types yield -1.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT))
    {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    int scheme = -1;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32))
        scheme = static_cast<int>(g_variant_get_uint32(inner));
    else if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32))
        scheme = g_variant_get_int32(inner);
    g_variant_unref(inner);
    return scheme;
}

// Only a bus that is already there: GLib would otherwise launch a bus of its own (through X11) just
// to ask a portal that cannot be on it.
bool sessionBusConfigured()
{
    // A non-empty bus address in the environment, or a socket named "bus" in the user runtime
    // directory, counts as configured.
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0')
        return true;
    const char* runtime = g_get_user_runtime_dir();
    if (runtime == nullptr)
        return false;
    std::error_code ec;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / "bus", ec);
}

} // namespace

struct SystemAppearance::Impl : std::enable_shared_from_this<Impl>
{
    bool closed = false;
    PortalState state = PortalState::asking;
    int portalScheme = -1; // -1 unknown, else the portal's color-scheme
    bool gtkDark = false;
    // The answer the listeners last heard, so that update fires only on flips.
    bool lastDark = false;
    // Keyed by the id addListener returns; std::map orders by id, so listeners run in the order
    // they were added.
    std::map<int, std::function<void()>> listeners;
    int lastId = 0;

    GCancellable* cancellable = nullptr;
    guint timeoutId = 0;
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    GtkSettings* settings = nullptr;
    std::vector<gulong> settingsHandlers;

    // Callbacks from GLib get a strong reference of their own, so they stay safe after close().
    gpointer keepAlive() { return new std::shared_ptr<Impl>(shared_from_this()); }
    // Takes back the reference given to a one-shot async call and frees its heap holder.
    static std::shared_ptr<Impl> take(gpointer data)
    {
        auto* held = static_cast<std::shared_ptr<Impl>*>(data);
        auto result = *held;
        delete held;
        return result;
    }
    static void release(gpointer data) { delete static_cast<std::shared_ptr<Impl>*>(data); }

    // Portal value 1 forces dark and 2 forces light. Anything else, including unknown (-1) and 0,
    // falls back to the GTK reading.
    bool effectiveDark() const
    {
        if (portalScheme == 1)
            return true;
        if (portalScheme == 2)
            return false;
        return gtkDark;
    }

    void update()
    {
        const bool dark = effectiveDark();
        if (dark == lastDark)
            return;
        lastDark = dark;
        // A listener may add or remove listeners.
        std::vector<std::function<void()>> toCall;
        for (const auto& [id, fn] : listeners)
            toCall.push_back(fn);
        for (const auto& fn : toCall)
            if (fn && !closed)
                fn();
    }

    void start(int limitMs)
    {
        // GTK is read first and lastDark is seeded from it, so the first listener call marks a
        // real change.
        settings = gtk_settings_get_default();
        gtkDark = gtkPrefersDark();
        lastDark = effectiveDark();
        if (settings != nullptr)
        {
            g_object_ref(settings);
            for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"})
                settingsHandlers.push_back(
                    g_signal_connect(settings, signal, G_CALLBACK(&Impl::onGtkSetting), this));
        }
        // Without a bus the portal counts as absent, and only the GTK settings are watched.
        if (!sessionBusConfigured())
        {
            state = PortalState::absent;
            return;
        }
        portalTimeLimitMs = limitMs;
        cancellable = g_cancellable_new();
        // The source owns its reference: a time limit removed by close() or stopAsking() never runs,
        // and its destroy notify still lets the reference go.
        timeoutId = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max(1, limitMs)),
                                       &Impl::onTimeLimit, keepAlive(), &Impl::release);
        // The bus lookup shares the cancellable, so either close() or the time limit can abort it.
        g_bus_get(G_BUS_TYPE_SESSION, cancellable, &Impl::onBus, keepAlive());
    }
    // This value also serves as the Read call's own D-Bus timeout.
    int portalTimeLimitMs = kDefaultPortalTimeLimitMs;

    void close()
    {
        closed = true;
        if (cancellable != nullptr)
        {
            // Cancelling aborts any pending lookup or Read. Their callbacks still run, see an
            // error or a closed object, and drop their references.
            g_cancellable_cancel(cancellable);
            g_clear_object(&cancellable);
        }
        if (timeoutId != 0)
        {
            g_source_remove(timeoutId);
            timeoutId = 0;
        }
        // Unsubscribing makes GLib release the subscription's reference through its destroy
        // notify.
        if (bus != nullptr && subscription != 0)
            g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        g_clear_object(&bus);
        for (const gulong handler : settingsHandlers)
            g_signal_handler_disconnect(settings, handler);
        settingsHandlers.clear();
        g_clear_object(&settings);
        listeners.clear();
    }

    void stopAsking()
    {
        // Removing the time-limit source also releases its reference through its destroy notify.
        if (timeoutId != 0)
        {
            g_source_remove(timeoutId);
            timeoutId = 0;
        }
    }

    static void onGtkSetting(GObject*, GParamSpec*, gpointer data)
    {
        auto* self = static_cast<Impl*>(data);
        self->gtkDark = gtkPrefersDark();
        self->update();
    }

    static gboolean onTimeLimit(gpointer data)
    {
        // Copied rather than taken, because the source owns its holder and frees it when removed.
        const std::shared_ptr<Impl> self = *static_cast<std::shared_ptr<Impl>*>(data);
        // Zeroed first because returning G_SOURCE_REMOVE destroys the source, and a later
        // stopAsking must not remove it again.
        self->timeoutId = 0;
        if (self->closed || self->state != PortalState::asking)
            return G_SOURCE_REMOVE;
        // Give up on this question (and on a bus that never connected); the change signal, if
        // subscribed, still brings later answers.
        self->state = PortalState::silent;
        // Cancelling makes a pending lookup or Read fail. Since the state is no longer asking,
        // those failures leave it silent.
        if (self->cancellable != nullptr)
            g_cancellable_cancel(self->cancellable);
        return G_SOURCE_REMOVE;
    }

    static void onBus(GObject*, GAsyncResult* result, gpointer data)
    {
        auto self = take(data);
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        g_clear_error(&error);
        // A connection that arrives after close is dropped. A failed lookup while still asking
        // means there is no portal; after the time limit the state stays silent.
        if (self->closed || connection == nullptr)
        {
            if (connection != nullptr)
                g_object_unref(connection);
            else if (!self->closed && self->state == PortalState::asking)
            {
                self->state = PortalState::absent;
                self->stopAsking();
            }
            return;
        }
        self->bus = connection;
        // Subscribes even after the time limit so later changes still arrive; the namespace
        // filters on the signal's first argument. The subscription's reference lasts until close()
        // unsubscribes.
        self->subscription = g_dbus_connection_signal_subscribe(
            connection, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, kAppearanceNamespace,
            G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSettingChanged, self->keepAlive(), &Impl::release);
        // Once the time limit has passed, the one-off Read is skipped.
        if (self->state != PortalState::asking)
            return;
        g_dbus_connection_call(connection, kPortalName, kPortalPath, kSettingsInterface, "Read",
                               g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey),
                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, self->portalTimeLimitMs,
                               self->cancellable, &Impl::onRead, self->keepAlive());
    }

    static void onRead(GObject* source, GAsyncResult* result, gpointer data)
    {
        auto self = take(data);
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Only a D-Bus timeout counts as silent; any other error while still asking means no
        // portal. A cancellation caused by the time limit finds the state already silent.
        const bool timedOut = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_clear_error(&error);
        if (self->closed)
        {
            if (reply != nullptr)
                g_variant_unref(reply);
            return;
        }
        if (reply == nullptr)
        {
            if (self->state == PortalState::asking)
                self->state = timedOut ? PortalState::silent : PortalState::absent;
            self->stopAsking();
            return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // Unknown value types store -1, which leaves the GTK reading in charge.
        const int scheme = colorSchemeFrom(value);
        g_variant_unref(value);
        g_variant_unref(reply);
        self->stopAsking();
        // A reply ends the question, even one that arrives after the time limit has declared it
        // silent.
        self->state = PortalState::answered;
        self->portalScheme = scheme;
        self->update();
    }

    static void onSettingChanged(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* parameters, gpointer data)
    {
        // Copied rather than taken, because the subscription keeps its holder for later signals.
        auto self = *static_cast<std::shared_ptr<Impl>*>(data);
        if (self->closed || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
            return;
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        // The strings are borrowed from `parameters`; only the value needs unreffing.
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        if (g_strcmp0(space, kAppearanceNamespace) == 0 && g_strcmp0(key, kColorSchemeKey) == 0)
        {
            // A change signal also answers the question and ends the time limit.
            self->stopAsking();
            self->state = PortalState::answered;
            self->portalScheme = colorSchemeFrom(value);
            self->update();
        }
        g_variant_unref(value);
    }
};

// impl must be owned by a shared_ptr before start runs, because start calls shared_from_this.
SystemAppearance::SystemAppearance(int portalTimeLimitMs) : impl(std::make_shared<Impl>())
{
    impl->start(portalTimeLimitMs);
}

SystemAppearance::~SystemAppearance()
{
    // Callbacks that still hold Impl afterwards see closed and return.
    impl->close();
}

bool SystemAppearance::isDark() const
{
    return impl->effectiveDark();
}

SystemAppearance::PortalState SystemAppearance::portalState() const
{
    return impl->state;
}

int SystemAppearance::addListener(std::function<void()> onChange)
{
    // Ids start at 1 and are never reused within one object.
    const int id = ++impl->lastId;
    impl->listeners.emplace(id, std::move(onChange));
    return id;
}

void SystemAppearance::removeListener(int id)
{
    // Removing an unknown or already removed id does nothing.
    impl->listeners.erase(id);
}

bool SystemAppearance::gtkPrefersDark()
{
    // A dark theme named in GTK_THEME wins over the settings.
    if (namesDarkTheme(g_getenv("GTK_THEME")))
        return true;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return false;
    gboolean preferDark = FALSE;
    gchar* themeName = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &themeName,
                 nullptr);
    // Either the prefer-dark flag or a dark theme name is enough.
    const bool dark = preferDark != FALSE || namesDarkTheme(themeName);
    g_free(themeName);
    return dark;
}

} // namespace quorvale::desktop

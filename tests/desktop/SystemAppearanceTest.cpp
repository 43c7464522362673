// The dark-mode source against a stand-in portal on the test's own session bus (the test command
// runs each test under dbus-run-session), and with no bus at all.
#include "desktop/SystemAppearance.h"

#include "GtkTestSupport.h"
#include "model/MessageLoop.h"
#include "support/ScopedEnvironment.h"

#include <chrono>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <vector>

namespace quorvale::desktop
{
namespace
{

using namespace std::chrono_literals;
using quorvale::testing::ScopedEnvironment;

// Introspection for the one interface served here: Read takes a namespace and a key and returns a
// variant, and SettingChanged carries the same three values.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)";

// org.freedesktop.portal.Desktop on its own connection to the session bus, served from this
// thread's main loop: it answers color-scheme with `scheme`, or never answers when `silent`.
class FakePortal
{
public:
    // Opens its own connection to the session bus instead of the shared one, so closing it in the
    // destructor also gives up the name it holds. If there is no bus address or no connection, it
    // returns early and ready() stays false.
    FakePortal(unsigned scheme, bool silent) : colourScheme(scheme), neverAnswer(silent)
    {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (address == nullptr)
        {
            g_clear_error(&error);
            return;
        }
        connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        g_clear_error(&error);
        if (connection == nullptr)
            return;
        info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable{&FakePortal::onMethod, nullptr, nullptr, {}};
        registration =
            g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                              info->interfaces[0], &vtable, this, nullptr, nullptr);
        // Asks the bus for the portal name with a synchronous call limited to 2000 ms. Only a
        // reply code of 1, which D-Bus uses for becoming the primary owner, sets owned; any other
        // code, or no reply, leaves ready() false.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply != nullptr)
        {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            owned = result == 1;
            g_variant_unref(reply);
        }
    }
    ~FakePortal()
    {
        // Each withheld invocation gets an error reply here, because a pending invocation is only
        // released by answering it.
        for (auto* invocation : unanswered)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                       "gone");
        if (connection != nullptr)
        {
            g_dbus_connection_unregister_object(connection, registration);
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        if (info != nullptr)
            g_dbus_node_info_unref(info);
    }
    bool ready() const { return owned; }
    // Counts every method call that reaches onMethod, whether or not it matches.
    int reads = 0;

    // Emits SettingChanged for the color-scheme key with no destination, so it is a broadcast. The
    // flush puts the signal on the bus before the caller starts pumping.
    void announce(unsigned scheme)
    {
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                    g_variant_new_uint32(scheme)),
                                      nullptr);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
    }

private:
    static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakePortal*>(data);
        const gchar* space = nullptr;
        const gchar* key = nullptr;
        // These are borrowed pointers into parameters and are valid only during this call; reads
        // is counted before the checks below.
        g_variant_get(parameters, "(&s&s)", &space, &key);
        ++self->reads;
        // Any other method, namespace or key gets a NotFound error instead of a value.
        if (g_strcmp0(method, "Read") != 0 || g_strcmp0(space, "org.freedesktop.appearance") != 0 ||
            g_strcmp0(key, "color-scheme") != 0)
        {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                                       "no such setting");
            return;
        }
        // A silent portal holds the invocation until destruction, so the caller has to fall back
        // on its own time limit.
        if (self->neverAnswer)
        {
            self->unanswered.push_back(invocation);
            return;
        }
        // The portal wraps the value in a second variant.
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(self->colourScheme))));
    }

    unsigned colourScheme;
    bool neverAnswer;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* info = nullptr;
    guint registration = 0;
    bool owned = false;
    // Invocations held back by a silent portal; the destructor answers each of them.
    std::vector<GDBusMethodInvocation*> unanswered;
};

// An unset address and an empty one both count as no bus.
bool haveSessionBus()
{
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    return address != nullptr && *address != '\0';
}

// With the bus address removed and the runtime directory pointing at a path that does not exist,
// neither one names a bus, so the portal state is already absent at construction. Tracing the
// GTK_THEME cases: unset and plain Adwaita give light, while a -dark name or a :dark suffix gives
// dark, and the upper-case DARK case still counts. The second isDark check, after 50 ms of
// pumping, shows that nothing arriving later changes the result.
TEST(SystemAppearance, NoBusFallsBackAtOnceWithoutWaiting)
{
    ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", "/nonexistent-quorvale-runtime");
    for (const auto& [theme, dark] :
         {std::pair{static_cast<const char*>(nullptr), false}, std::pair{"Adwaita:dark", true},
          std::pair{"Adwaita-dark", true}, std::pair{"Adwaita", false}, std::pair{"HighContrast:DARK", true}})
    {
        ScopedEnvironment gtkTheme("GTK_THEME", theme);
        SystemAppearance appearance;
        EXPECT_EQ(appearance.portalState(), SystemAppearance::PortalState::absent)
            << (theme ? theme : "unset");
        EXPECT_EQ(appearance.isDark(), dark) << (theme ? theme : "unset");
        MessageLoop::pumpFor(50ms);
        EXPECT_EQ(appearance.isDark(), dark);
    }
}

// With no portal, only the GTK settings decide. Tracing the four changes: the -dark theme name
// turns dark on, going back to Adwaita turns it off, and prefer-dark turns it on and then off
// again. Each change of the result calls the listener once, so seen ends as true, false, true,
// false.
TEST(SystemAppearance, GtkThemeChangesReachListenersWhenThereIsNoPortal)
{
    ScopedEnvironment noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", "/nonexistent-quorvale-runtime");
    ScopedEnvironment gtkTheme("GTK_THEME", nullptr);
    QUORVALE_REQUIRE_DISPLAY();
    GtkSettings* settings = gtk_settings_get_default();
    ASSERT_NE(settings, nullptr);
    // Starts from a known light state, because the default settings object is shared by the whole
    // process.
    g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", FALSE, nullptr);

    SystemAppearance appearance;
    std::vector<bool> seen;
    appearance.addListener([&] { seen.push_back(appearance.isDark()); });
    EXPECT_FALSE(appearance.isDark());

    g_object_set(settings, "gtk-theme-name", "Adwaita-dark", nullptr);
    EXPECT_TRUE(appearance.isDark());
    g_object_set(settings, "gtk-theme-name", "Adwaita", nullptr);
    g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
}

// The portal answers 1 (dark) while GTK_THEME is unset. Until the answer arrives, isDark follows
// the light GTK side. The answer then calls the listener exactly once, and the listener already
// sees dark.
TEST(SystemAppearance, PortalAnswerAndItsChangeSignalReachListeners)
{
    if (!haveSessionBus())
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    ScopedEnvironment gtkTheme("GTK_THEME", nullptr);
    FakePortal portal(1, false);
    ASSERT_TRUE(portal.ready());

    // The argument is the time limit, in milliseconds, that the portal has to answer.
    SystemAppearance appearance(400);
    int calls = 0;
    bool darkSeen = false;
    appearance.addListener(
        [&]
        {
            ++calls;
            darkSeen = appearance.isDark();
        });
    EXPECT_FALSE(appearance.isDark()) << "before the answer the GTK side (light) holds";
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&] { return appearance.portalState() != SystemAppearance::PortalState::asking; }, 5s));
    EXPECT_EQ(appearance.portalState(), SystemAppearance::PortalState::answered);
    EXPECT_TRUE(appearance.isDark());
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(darkSeen);
    EXPECT_EQ(portal.reads, 1);

    // An answer of 0 while the GTK side is light gives light, so the change reaches the listener a
    // second time.
    portal.announce(0);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return calls == 2; }, 5s));
    EXPECT_FALSE(appearance.isDark());
    EXPECT_FALSE(darkSeen);

    // Prefer-light, then dark again; a repeat of the same value calls nobody.
    portal.announce(2);
    // Pumping for 150 ms gives the signal time to arrive before calls is checked. Both 0 and 2
    // leave isDark false here, so no listener runs.
    MessageLoop::pumpFor(150ms);
    EXPECT_EQ(calls, 2);
    portal.announce(1);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return calls == 3; }, 5s));
    EXPECT_TRUE(appearance.isDark());
}

// The portal answers 0 while GTK_THEME asks for dark. The state becomes answered, yet isDark stays
// true, so an answer of no preference defers to GTK instead of forcing light.
TEST(SystemAppearance, NoPreferenceFromThePortalLeavesItToGtk)
{
    if (!haveSessionBus())
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    ScopedEnvironment gtkTheme("GTK_THEME", "Adwaita:dark");
    FakePortal portal(0, false);
    ASSERT_TRUE(portal.ready());
    SystemAppearance appearance(400);
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&] { return appearance.portalState() != SystemAppearance::PortalState::asking; }, 5s));
    EXPECT_EQ(appearance.portalState(), SystemAppearance::PortalState::answered);
    EXPECT_TRUE(appearance.isDark());
}

// The portal receives the call but never replies. After the 300 ms limit the state becomes silent,
// isDark keeps the light value from GTK, and no listener runs because nothing changed.
TEST(SystemAppearance, SilentPortalGivesLightWithinTheTimeLimit)
{
    if (!haveSessionBus())
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    ScopedEnvironment gtkTheme("GTK_THEME", nullptr);
    FakePortal portal(1, true);
    ASSERT_TRUE(portal.ready());
    SystemAppearance appearance(300);
    int calls = 0;
    appearance.addListener([&] { ++calls; });
    EXPECT_FALSE(appearance.isDark());
    // Generous bound: the 300 ms limit ends the question long before it.
    ASSERT_TRUE(MessageLoop::pumpUntil(
        [&] { return appearance.portalState() != SystemAppearance::PortalState::asking; }, 5s));
    EXPECT_EQ(appearance.portalState(), SystemAppearance::PortalState::silent);
    EXPECT_FALSE(appearance.isDark());
    EXPECT_EQ(calls, 0);
    // A single read shows the question was asked once and not asked again while waiting.
    EXPECT_EQ(portal.reads, 1);

    // The change signal still counts once the portal speaks up.
    portal.announce(1);
    ASSERT_TRUE(MessageLoop::pumpUntil([&] { return calls == 1; }, 5s));
    EXPECT_TRUE(appearance.isDark());
}

// The appearance is destroyed while its question is still open. Pumping for 300 ms afterwards must
// not call the listener of the destroyed object. Note that this test does not check ready() first.
TEST(SystemAppearance, DestroyedWhileAskingIsQuiet)
{
    if (!haveSessionBus())
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    FakePortal portal(1, false);
    int calls = 0;
    {
        SystemAppearance appearance(400);
        appearance.addListener([&] { ++calls; });
    }
    MessageLoop::pumpFor(300ms);
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace quorvale::desktop

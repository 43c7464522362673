#pragma once

#include <functional>
#include <memory>

namespace quorvale::desktop
{

// Whether the desktop is in dark mode. The desktop portal's appearance setting ("color-scheme",
// 1 = prefer dark, 2 = prefer light) is asked for without blocking and within a short time limit,
// and its change signal is followed. Until the portal answers, when it has no preference (0), or when
// there is no session bus or no portal, the GTK settings decide: GTK_THEME naming a dark variant
// ("Adwaita:dark"), gtk-application-prefer-dark-theme, or a theme name ending in "-dark"; otherwise
// light. Construction never waits for the bus. Message thread only.
class SystemAppearance
{
public:
    static constexpr int kDefaultPortalTimeLimitMs = 400;

    enum class PortalState
    {
        asking,   // the question is on its way
        answered, // the portal answered (or announced a change)
        silent,   // the portal did not answer within the time limit
        absent,   // no session bus, or no portal on it
    };

    explicit SystemAppearance(int portalTimeLimitMs = kDefaultPortalTimeLimitMs);
    ~SystemAppearance();
    SystemAppearance(const SystemAppearance&) = delete;
    SystemAppearance& operator=(const SystemAppearance&) = delete;

    bool isDark() const;
    PortalState portalState() const;

    // Listeners are called on the message thread when isDark() changes. Ids are positive; removing an
    // unknown id does nothing.
    int addListener(std::function<void()> onChange);
    void removeListener(int id);

    // The GTK side of the decision alone (environment and GTK settings; false without a display).
    static bool gtkPrefersDark();

private:
    struct Impl;
    std::shared_ptr<Impl> impl;
};

} // namespace quorvale::desktop

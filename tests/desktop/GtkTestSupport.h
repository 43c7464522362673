#pragma once

#include <algorithm>
#include <cairo.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvale::testing
{

// An X server of this process's own (Xvfb), so that a test that moves the pointer, clicks or drags
// never meets windows of tests running beside it on the shared display. Must be called before GTK
// opens a display; answers false (the shared display is used) when GTK already has one or Xvfb
// cannot be started.
inline bool usePrivateDisplay()
{
    struct Server
    {
        GPid pid = 0;
        ~Server()
        {
            if (pid > 0)
            {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
    };
    static Server server;
    if (server.pid > 0)
        return true;
    if (gdk_display_get_default() != nullptr)
        return false;
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const gchar* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                           "1280x800x24", "-nolisten",  "tcp", nullptr};
    const gint source[] = {fds[1]};
    const gint target[] = {3};
    GError* error = nullptr;
    const gboolean started = g_spawn_async_with_pipes_and_fds(
        nullptr, argv, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                 G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
        nullptr, nullptr, -1, -1, -1, source, target, 1, &server.pid, nullptr, nullptr, nullptr, &error);
    g_clear_error(&error);
    close(fds[1]);
    std::string number;
    if (started)
    {
        // The server writes its display number once it accepts connections.
        pollfd wait{fds[0], POLLIN, 0};
        char buffer[32];
        while (poll(&wait, 1, 10000) > 0)
        {
            const auto n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos)
                break;
        }
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (number.empty())
        return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

// GTK for tests that need a display: answers false (and the test skips) without one.
inline bool gtkAvailable()
{
    static const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
    return ok;
}

#define QUORVALE_REQUIRE_DISPLAY()                                                                           \
    do                                                                                                       \
    {                                                                                                        \
        if (!::quorvale::testing::gtkAvailable())                                                            \
            GTEST_SKIP() << "no display (start the test services for Xvfb)";                                 \
    } while (false)

// One pixel of an ARGB32 image surface, un-premultiplied, as 0xAARRGGBB.
inline std::uint32_t pixelAt(cairo_surface_t* surface, int x, int y)
{
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const auto premultiplied = *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4);
    const std::uint32_t a = premultiplied >> 24;
    if (a == 0)
        return 0;
    auto unpremultiply = [a](std::uint32_t c)
    {
        return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a);
    };
    return (a << 24) | (unpremultiply((premultiplied >> 16) & 0xFF) << 16) |
           (unpremultiply((premultiplied >> 8) & 0xFF) << 8) | unpremultiply(premultiplied & 0xFF);
}

// Largest difference of any of the four channels.
inline int channelDistance(std::uint32_t a, std::uint32_t b)
{
    int worst = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        const int d = std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
        worst = std::max(worst, d);
    }
    return worst;
}

inline std::string hex(std::uint32_t argb)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X", argb);
    return text;
}

} // namespace quorvale::testing

/*
 * Starts the application after handling the version option and checking for a display.
 */
#include "QuorvaleApplication.h"

#include <cstdio>
#include <cstring>
#include <gtk/gtk.h>

int main(int argc, char** argv)
{
    // Scanned before GTK starts, so --version works without a display; arguments after -- are not
    // treated as options.
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0)
        {
            std::printf("quorvale %s\n", quorvale::app::QuorvaleApplication::applicationVersion().c_str());
            return 0;
        }
    }
    // gtk_init_check also strips GTK's own options from argc and argv before they reach the
    // application.
    if (!gtk_init_check(&argc, &argv))
    {
        const char* display = g_getenv("DISPLAY");
        std::fprintf(
            stderr, "quorvale: cannot open a display (DISPLAY is %s); the window needs a graphical session\n",
            display != nullptr && *display != '\0' ? display : "not set");
        return 1;
    }
    quorvale::app::QuorvaleApplication application;
    return application.run(argc, argv);
}

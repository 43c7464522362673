#pragma once

#include "bridge/NeoPalette.h"

#include <gdk/gdk.h>

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

namespace quorvale::desktop
{

// The spinner shown over the page while long jobs run. A drawing area that takes every mouse click
// and scroll over it, so the page underneath cannot be used while it shows. Starts hidden (also
// through gtk_widget_show_all); its timer runs only while it is visible. Message thread only.
class BusyOverlayComponent
{
public:
    static constexpr unsigned kTickMs = 83;
    static constexpr double kRadiansPerTick = 0.22;

    explicit BusyOverlayComponent(const NeoPalette& palette);
    ~BusyOverlayComponent();
    BusyOverlayComponent(const BusyOverlayComponent&) = delete;
    BusyOverlayComponent& operator=(const BusyOverlayComponent&) = delete;

    GtkWidget* widget() const { return area; }

    // Takes a copy of the palette and repaints.
    void setPalette(const NeoPalette& newPalette);
    const NeoPalette& palette() const { return colours; }

    // Shows (and starts the spinner) or hides (and stops it); the same value again does nothing.
    void setVisibleBusy(bool visible);
    bool visibleBusy() const;
    bool timerRunning() const { return timerId != 0; }

    double spinnerAngle() const { return angle; }
    double spinnerSize() const { return size; }
    // An empty rectangle means an 80 x 80 box centred in the overlay.
    void setSpinnerBounds(GdkRectangle bounds);

private:
    static int onDraw(GtkWidget* widget, cairo_t* cr, void* self);
    static int onTick(void* self);
    void stopTimer();

    NeoPalette colours;
    double angle = 0.0;
    double size = 48.0;
    GdkRectangle spinnerBounds{0, 0, 0, 0};
    GtkWidget* area = nullptr;
    unsigned timerId = 0;
};

} // namespace quorvale::desktop

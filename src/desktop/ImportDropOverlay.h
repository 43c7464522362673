#pragma once

#include "bridge/NeoPalette.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _cairo cairo_t;

namespace quorvale::desktop
{

// The highlight that invites a file drop: a drawing area meant to sit in a GtkOverlay above the web
// view, in a pass-through slot (gtk_overlay_set_overlay_pass_through). It has no window of its own,
// so clicks over it reach the view, and it hands file drags on to the view's drop guard. Starts hidden and
// stays hidden through gtk_widget_show_all until setShowing(true). Message thread only.
class ImportDropOverlay
{
public:
    explicit ImportDropOverlay(const NeoPalette& palette);
    ~ImportDropOverlay();
    ImportDropOverlay(const ImportDropOverlay&) = delete;
    ImportDropOverlay& operator=(const ImportDropOverlay&) = delete;

    GtkWidget* widget() const { return area; }

    // Takes a copy of the palette and repaints.
    void setPalette(const NeoPalette& newPalette);
    const NeoPalette& palette() const { return colours; }

    bool showing() const { return isShowing; }
    // Shows or hides the highlight and repaints; the same value again does nothing.
    void setShowing(bool show);

private:
    static int onDraw(GtkWidget* widget, cairo_t* cr, void* self);

    NeoPalette colours;
    bool isShowing = false;
    GtkWidget* area = nullptr;
};

} // namespace quorvale::desktop

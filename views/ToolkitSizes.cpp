#include "views/ToolkitSizes.h"

#include <wx/toplevel.h>
#include <wx/window.h>

#include <algorithm>
#include <cmath>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

int ToolkitMinimumHeight(wxWindow* control)
{
#ifdef __WXGTK__
    if (control && control->GetHandle()) {
        auto* widget = reinterpret_cast<GtkWidget*>(control->GetHandle());
        int minimum = 0, natural = 0;
        gtk_widget_get_preferred_height(widget, &minimum, &natural);
        return minimum;
    }
#endif
    (void)control;
    return 0;
}

void EnsureToolkitMinimumHeight(wxWindow* control)
{
    if (!control)
        return;
    const int minimum = ToolkitMinimumHeight(control);
    const wxRect r = control->GetRect();
    if (minimum > r.height)
        control->SetSize(r.x, r.y - (minimum - r.height) / 2, r.width, minimum);
}

void ShowFocusRing(wxWindow* inside)
{
#ifdef __WXGTK__
    wxWindow* top = inside ? wxGetTopLevelParent(inside) : nullptr;
    if (top && top->GetHandle() && GTK_IS_WINDOW(top->GetHandle()))
        gtk_window_set_focus_visible(GTK_WINDOW(top->GetHandle()), TRUE);
#endif
    (void)inside;
}

double DesktopTextScale()
{
#ifdef __WXGTK__
    if (GdkScreen* screen = gdk_screen_get_default()) {
        const double dpi = gdk_screen_get_resolution(screen); // -1 when the desktop sets none
        if (dpi > 0)
            return std::max(1.0, dpi / 96.0);
    }
#endif
    return 1.0;
}

int TextScaled(int pixels) { return (int)std::lround(pixels * DesktopTextScale()); }

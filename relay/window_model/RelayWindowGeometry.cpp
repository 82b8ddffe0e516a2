/*
 * Holds the client size, Panel1's top-aligned height and whether the log shows; SwitchLog adjusts
 * the height, and Layout turns these values into the two panel rectangles.
 */
#include "RelayWindowGeometry.h"

#include <algorithm>

namespace relvane {

RelayWindowGeometry::RelayWindowGeometry(int clientWidth, int clientHeight)
    : Width(clientWidth), Height(clientHeight) {}

void RelayWindowGeometry::Resize(int clientWidth, int clientHeight) {
    Width = clientWidth;
    Height = clientHeight;
}

int RelayWindowGeometry::SwitchLog(bool on) {
    int change = 0;
    if (on) {
        // Panel1 is aligned to the top with the height it has now: the whole
        // window while it filled it.
        if (!Shown) {
            Panel1Height = Height;
            change = LogPanelDesignHeight;
        }
        Shown = true;
    } else {
        // Shrinks by the log panel's actual height: a client height of 229 with Panel1 at 93 gives
        // -136, and after the user enlarged the window to 300 it gives -207.
        if (Shown) change = -std::max(0, Height - Panel1Height);
        Shown = false;
    }
    Height += change;
    return change;
}

PanelLayout RelayWindowGeometry::Layout() const {
    PanelLayout layout;
    layout.LogPanelShown = Shown;
    if (!Shown) {
        layout.Panel1 = {0, 0, Width, Height};
        layout.Panel2 = {0, Height, Width, 0};
        return layout;
    }
    layout.Panel1 = {0, 0, Width, Panel1Height};
    // Clamped at 0 when the client area is shorter than Panel1.
    layout.Panel2 = {0, Panel1Height, Width, std::max(0, Height - Panel1Height)};
    return layout;
}

}  // namespace relvane

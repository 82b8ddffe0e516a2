#pragma once
// The layout of the relay window's two panels and the arithmetic of the
// debug switch, in pixels of the client area, for every toolkit.
//
// Panel1 is aligned to the top and keeps its height while the log panel
// (Panel2) fills the rest; with the log off, Panel1 fills the whole window.
// Switching the log on grows the window by the log panel's design height
// (136) when the panel was hidden; switching it off shrinks the window by the
// panel's actual height. So a log panel the user enlarged comes back 136
// pixels high, and the window ends up lower than before.
//
// Design: outer size 389 x 258; Panel1 93 pixels high, the log panel 136.
//
// UI thread only (plain values).

namespace relvane {

struct PanelRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const PanelRect&) const = default;
};

struct PanelLayout {
    PanelRect Panel1;
    PanelRect Panel2;  // the log panel; its height is 0 while hidden
    bool LogPanelShown = true;
    bool operator==(const PanelLayout&) const = default;
};

class RelayWindowGeometry {
public:
    static constexpr int DesignWidth = 389;   // outer, frame included
    static constexpr int DesignHeight = 258;  // outer, frame included
    static constexpr int Panel1DesignHeight = 93;
    static constexpr int LogPanelDesignHeight = 136;

    // The client area at design, for a window of the design's client size.
    RelayWindowGeometry(int clientWidth, int clientHeight);

    // The client area now has this size (the user or the switch resized it).
    void Resize(int clientWidth, int clientHeight);
    // CB_DebugClick's arithmetic. Returns how much the window's height
    // changes (negative: it shrinks); the client area is taken to change by
    // as much.
    int SwitchLog(bool on);

    PanelLayout Layout() const;
    bool LogPanelShown() const { return Shown; }
    int ClientHeight() const { return Height; }

private:
    int Width;
    int Height;
    int Panel1Height = Panel1DesignHeight;  // while aligned to the top
    bool Shown = true;
};

}  // namespace relvane

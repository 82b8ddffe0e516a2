#pragma once
// The status endpoint's one page: HTML with its style and script inline and
// nothing from elsewhere, so that it works offline. Its script asks
// /status.json every 2 s and shows the players, the counters and the
// datagrams a second of the last ten minutes as a small graph; it fits a
// phone's screen.
//
// A constant: any thread.

namespace relvane {

const char* StatusPageHtml();

}  // namespace relvane

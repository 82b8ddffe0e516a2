#pragma once
// What the relay engine may ask of the main window. The engine has no other
// way to the window. No operation waits for the window's UI thread or for a
// person: the reads answer with the target as it was last published, without
// a visit to the UI thread; SetTargetFields changes that target at once and
// hands the change of the fields over; ShowLog, TakeTarget's history
// insertion and the error box are handed over without waiting, in the
// order of the calls. Called on the UI thread itself (as while a listener is
// set up during start-up) a call other than the error box runs at once.

#include <cstdint>
#include <string>

namespace relvane {

class WindowOperations {
public:
    virtual ~WindowOperations() = default;

    struct TargetTexts {
        std::string ServerText;  // the server field (ED_Address)
        std::string PortText;    // the port field (ED_RemotePort), blanks included
    };
    // Both texts of the target, read together so that they always belong together.
    virtual TargetTexts ReadTarget() = 0;
    // ReadTarget, and the server text's history insertion (AddComboBox): a
    // listener does this for every client datagram.
    virtual TargetTexts TakeTarget() = 0;
    // Writes the port's decimal text into the port field, then the address
    // text into the server field; the history list is not changed. A read
    // made after the call, on any thread, gets the new target.
    virtual void SetTargetFields(uint16_t port, const std::string& addressText) = 0;
    // Appends a line to the log (ShowLog). Does not wait for the UI thread:
    // lines keep their order, and a flood beyond what the window holds back
    // for it is dropped, with one line saying how many.
    virtual void ShowLog(const std::string& line) = 0;
    // A modal error box, handed over without waiting for it to be shown or
    // dismissed, on the UI thread too; a text whose box is open already is
    // counted, not shown twice.
    virtual void ShowErrorBoxWithoutWaiting(const std::string& text) = 0;
};

}  // namespace relvane

#pragma once
// The remote client's main window Frm_RelvaneRemote: the relay's game server
// as an address field with a history list and a port field, and two buttons,
// Query and Set, each of which starts one request. A Qt front end over the
// window model (RemoteWindowModel), which holds what the window does.
//
// Threads: everything here runs on the UI thread, except WakeUiThread, which
// request threads call through the model's hand-over.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "RemoteWindowModel.h"
#include "RemoteWindowView.h"

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace relvane::remote {

class RemoteClientWindow : public QWidget, private RemoteWindowView {
    Q_OBJECT

public:
    // Takes the place of the modal error box: headless runs print the text,
    // tests record it. Runs on the UI thread, like the box.
    using ErrorBoxHook = std::function<void(const QString& text)>;

    // Builds the window and runs FormCreate.
    explicit RemoteClientWindow(ErrorBoxHook errorBoxHook = {}, QWidget* parent = nullptr);
    ~RemoteClientWindow() override;  // FormClose, if the window was never closed

    // Handlers, passed on to the model.
    void FormClose() { Model.FormClose(); }
    void AddComboBox(const QString& text) { Model.AddComboBox(text.toStdString()); }
    void ED_AddressExit() { Model.ED_AddressExit(); }
    void Btn_AbfragenClick() { Model.Btn_AbfragenClick(); }
    void Btn_SetClick() { Model.Btn_SetClick(); }
    void ThreadDone(const RequestOutcome& request) { Model.ThreadDone(request); }

    // A modal error box (critical icon, title "Fehler", one button "OK");
    // returns once dismissed.
    void ShowModalErrorBox(const QString& text);

    // Requests not yet released.
    size_t RequestCount() const { return Model.RequestCount(); }
    // Read by FormCreate, unchanged afterwards: RemotePort, ProxyPort,
    // ProxyHost, ProxyAddress.
    const RemoteSettings& Settings() const { return Model.Settings(); }

    // The controls, named as in the form.
    QFrame* Panel1;
    QLabel* Label2;
    QLabel* Label1;
    QComboBox* ED_Address;
    QLineEdit* ED_RemotePort;
    QPushButton* Btn_Abfragen;
    QPushButton* Btn_Set;

signals:
    // ThreadDone has handled a finished request.
    void RequestCompleted();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // RemoteWindowView.
    void WakeUiThread() override;
    std::string ReadServerField() const override;
    std::string ReadPortField() const override;
    void SetServerText(const std::string& text) override;
    void SetPortText(const std::string& text) override;
    void FillHistory(const std::vector<std::string>& entries) override;
    void InsertHistoryEntry(const std::string& text) override;
    void ShowErrorBox(const std::string& text) override;
    // Emits RequestCompleted.
    void RequestHandled() override;

    void BuildControls();
    void PlaceOnScreen();
    void FocusChanged(QWidget* previous, QWidget* current);

    ErrorBoxHook ErrorBoxReplacement;
    QMetaObject::Connection FocusWatch;
    // Declared last, so that it goes first: its requests wake this window.
    RemoteWindowModel Model;
};

}  // namespace relvane::remote

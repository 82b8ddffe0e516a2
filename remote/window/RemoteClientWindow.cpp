#include "RemoteClientWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <string>
#include <vector>

#include "FixedRowHeightDelegate.h"
#include "History.h"
#include "PlatformSockets.h"
#include "PortField.h"

namespace relvane::remote {
namespace {

// The window's size as designed: client area 353 x 127 inside an outer frame of 361 x 156.
constexpr QSize ClientSize(353, 127);
constexpr QSize OuterSize(361, 156);

bool IsWithin(const QWidget* field, const QWidget* widget) {
    return widget != nullptr && (widget == field || field->isAncestorOf(widget));
}

}  // namespace

RemoteClientWindow::RemoteClientWindow(ErrorBoxHook errorBoxHook, QWidget* parent)
    : QWidget(parent), ErrorBoxReplacement(std::move(errorBoxHook)), Model(*this) {
    BuildControls();
    FocusWatch = connect(qApp, &QApplication::focusChanged, this, &RemoteClientWindow::FocusChanged);
    Model.FormCreate();
}

RemoteClientWindow::~RemoteClientWindow() {
    // The base class's destructor still moves the focus, when this object is
    // no longer a window to report it to.
    disconnect(FocusWatch);
    FormClose();
}

void RemoteClientWindow::BuildControls() {
    setObjectName("Frm_RelvaneRemote");
    setWindowTitle(QString::fromLatin1(RemoteWindowModel::Caption));
    QFont font("Arial");
    font.setPixelSize(13);
    setFont(font);
    resize(ClientSize);

    Panel1 = new QFrame(this);
    Panel1->setObjectName("Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setGeometry(QRect(QPoint(0, 0), ClientSize));

    Label2 = new QLabel("Quake Server", Panel1);
    Label2->setObjectName("Label2");
    Label2->setGeometry(12, 20, 78, 16);

    Label1 = new QLabel("Remote Port", Panel1);
    Label1->setObjectName("Label1");
    Label1->setGeometry(12, 48, 73, 16);

    ED_Address = new QComboBox(Panel1);
    ED_Address->setObjectName("ED_Address");
    ED_Address->setGeometry(108, 16, 197, 24);
    ED_Address->setEditable(true);
    // The history list changes only through AddComboBox; typing neither adds
    // nor completes entries, so the field holds exactly what was typed.
    ED_Address->setInsertPolicy(QComboBox::NoInsert);
    ED_Address->setCompleter(nullptr);
    ED_Address->setItemDelegate(new FixedRowHeightDelegate(16, ED_Address));

    // Five positions, each a digit or a blank; displayText() keeps the blanks.
    ED_RemotePort = new QLineEdit(Panel1);
    ED_RemotePort->setObjectName("ED_RemotePort");
    ED_RemotePort->setGeometry(108, 44, 69, 24);
    ED_RemotePort->setInputMask("00000; ");

    Btn_Abfragen = new QPushButton("Query", Panel1);
    Btn_Abfragen->setObjectName("Btn_Abfragen");
    Btn_Abfragen->setGeometry(108, 80, 75, 25);
    connect(Btn_Abfragen, &QPushButton::clicked, this, &RemoteClientWindow::Btn_AbfragenClick);

    Btn_Set = new QPushButton("Set", Panel1);
    Btn_Set->setObjectName("Btn_Set");
    Btn_Set->setGeometry(196, 80, 75, 25);
    connect(Btn_Set, &QPushButton::clicked, this, &RemoteClientWindow::Btn_SetClick);

    setTabOrder(ED_Address, ED_RemotePort);
    setTabOrder(ED_RemotePort, Btn_Abfragen);
    setTabOrder(Btn_Abfragen, Btn_Set);
    PlaceOnScreen();
}

void RemoteClientWindow::PlaceOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect available = screen->availableGeometry();
    move(available.center() - QPoint(OuterSize.width() / 2, OuterSize.height() / 2));
}

void RemoteClientWindow::ShowModalErrorBox(const QString& text) {
    if (ErrorBoxReplacement) {
        ErrorBoxReplacement(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(RemoteWindowModel::ErrorTitle), text, QMessageBox::Ok,
                    this);
    box.exec();
}

// --- The view, as the model draws it ------------------------------------------

void RemoteClientWindow::WakeUiThread() {
    // Crosses to the UI thread without waiting; Qt drops the call with the window.
    QMetaObject::invokeMethod(this, [this] { Model.RunPendingWork(); }, Qt::QueuedConnection);
}

std::string RemoteClientWindow::ReadServerField() const { return ED_Address->currentText().toStdString(); }

std::string RemoteClientWindow::ReadPortField() const { return ED_RemotePort->displayText().toStdString(); }

void RemoteClientWindow::SetServerText(const std::string& text) {
    ED_Address->setEditText(QString::fromStdString(text));
}

void RemoteClientWindow::SetPortText(const std::string& text) { ED_RemotePort->setText(QString::fromStdString(text)); }

void RemoteClientWindow::FillHistory(const std::vector<std::string>& entries) {
    ED_Address->clear();
    for (const std::string& entry : entries) ED_Address->addItem(QString::fromStdString(entry));
}

void RemoteClientWindow::InsertHistoryEntry(const std::string& text) {
    // The first entry of an empty list would become the field's text.
    const QString fieldText = ED_Address->currentText();
    ED_Address->insertItem(0, QString::fromStdString(text));
    if (ED_Address->currentText() != fieldText) ED_Address->setEditText(fieldText);
}

void RemoteClientWindow::ShowErrorBox(const std::string& text) { ShowModalErrorBox(QString::fromStdString(text)); }

void RemoteClientWindow::RequestHandled() { emit RequestCompleted(); }

void RemoteClientWindow::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void RemoteClientWindow::resizeEvent(QResizeEvent* event) {
    Panel1->setGeometry(rect());
    QWidget::resizeEvent(event);
}

// Leaving the address field for another control of this window; opening its
// own drop-down list or switching to another window is no exit.
void RemoteClientWindow::FocusChanged(QWidget* previous, QWidget* current) {
    if (IsWithin(ED_Address, previous) && current != nullptr && !IsWithin(ED_Address, current) &&
        current->window() == this)
        ED_AddressExit();
}

}  // namespace relvane::remote

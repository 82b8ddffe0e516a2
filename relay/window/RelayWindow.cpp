#include "RelayWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <QThread>

namespace relvane {
namespace {

constexpr int StatusPanel0Width = 185;

QString FromStd(const std::string& text) { return QString::fromStdString(text); }

template <typename Widget>
Widget* MakeControl(QWidget* parent, const char* name) {
    auto* widget = new Widget(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, const QRect& geometry) {
    auto* label = MakeControl<QLabel>(parent, name);
    label->setText(text);
    label->setGeometry(geometry);
    return label;
}

}  // namespace

RelayWindow::RelayWindow(RelayWindowOptions options, QWidget* parent)
    : QWidget(parent), Model(*this, std::move(options), ClientDesignWidth, ClientDesignHeight) {
    setObjectName(QStringLiteral("Frm_Relvane"));
    setWindowTitle(QString::fromLatin1(RelayWindowModel::Caption));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(13);
    setFont(font);
    resize(ClientDesignWidth, ClientDesignHeight);

    BuildPanel1();
    BuildPanel2();
    PlacePanels(Model.Geometry().Layout());
    setTabOrder(ED_Address, ED_RemotePort);
    setTabOrder(ED_RemotePort, CB_Debug);
    WatchAddressFocus();
    WatchTargetFields();

    Timer1 = MakeControl<QTimer>(this, "Timer1");
    Timer1->setInterval(RelayWindowModel::TimerInterval);
    connect(Timer1, &QTimer::timeout, this, &RelayWindow::Timer1Timer);
    Timer1->start();

    Model.FormCreate();
}

RelayWindow::~RelayWindow() {
    // QWidget's destructor still moves the focus, after the controls are gone.
    disconnect(AddressFocusWatch);
    FormClose();
}

void RelayWindow::BuildPanel1() {
    Panel1 = MakeControl<QFrame>(this, "Panel1");
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    Label2 = MakeLabel(Panel1, "Label2", QStringLiteral("Quake Server"), QRect(12, 12, 84, 16));
    ED_Address = MakeControl<QComboBox>(Panel1, "ED_Address");
    ED_Address->setEditable(true);
    // The list only grows through AddComboBox, never by pressing Enter.
    ED_Address->setInsertPolicy(QComboBox::NoInsert);
    // No completion from the list: the relay must forward to the server the
    // user typed, not to a longer entry that happens to begin the same way.
    ED_Address->setCompleter(nullptr);
    ED_Address->setGeometry(100, 9, 169, 22);

    Label1 = MakeLabel(Panel1, "Label1", QStringLiteral("Remote Port"), QRect(12, 39, 84, 16));
    ED_RemotePort = MakeControl<QLineEdit>(Panel1, "ED_RemotePort");
    // Five positions, each a digit or a blank; blank is the fill character.
    ED_RemotePort->setInputMask(QStringLiteral("00000; "));
    ED_RemotePort->setGeometry(100, 36, 69, 22);

    Label3 = MakeLabel(Panel1, "Label3", QStringLiteral("Connections"), QRect(12, 66, 84, 16));
    Bevel1 = MakeControl<QFrame>(Panel1, "Bevel1");
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setGeometry(100, 63, 69, 21);
    Lbl_Connections = MakeLabel(Bevel1, "Lbl_Connections", QStringLiteral("0"), QRect(2, 2, 65, 17));
    Lbl_Connections->setAlignment(Qt::AlignCenter);

    CB_Debug = MakeControl<QCheckBox>(Panel1, "CB_Debug");
    CB_Debug->setText(QStringLiteral("Debug"));
    CB_Debug->setLayoutDirection(Qt::RightToLeft);  // caption left of the box
    CB_Debug->setGeometry(300, 11, 70, 18);
    CB_Debug->setChecked(true);
    // toggled, not clicked: a change made by start-up must run the handler too.
    connect(CB_Debug, &QCheckBox::toggled, this, &RelayWindow::CB_DebugClick);
}

void RelayWindow::WatchTargetFields() {
    const auto edited = [this] { Model.TargetFieldEdited(); };
    connect(ED_Address, &QComboBox::editTextChanged, this, edited);
    connect(ED_Address, &QComboBox::currentTextChanged, this, edited);
    connect(ED_RemotePort, &QLineEdit::textChanged, this, edited);
    Model.TargetFieldEdited();
}

void RelayWindow::BuildPanel2() {
    Panel2 = MakeControl<QFrame>(this, "Panel2");
    Panel2->setFrameStyle(QFrame::Panel | QFrame::Raised);
    auto* layout = new QVBoxLayout(Panel2);
    layout->setContentsMargins(5, 5, 5, 5);
    layout->setSpacing(0);

    Memo1 = MakeControl<QPlainTextEdit>(Panel2, "Memo1");
    Memo1->setReadOnly(true);
    Memo1->setMaximumBlockCount(LogLineLimit);
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont memoFont(QStringLiteral("MS Sans Serif"));
    memoFont.setPixelSize(13);
    Memo1->setFont(memoFont);
    QPalette palette = Memo1->palette();
    palette.setColor(QPalette::Text, Qt::black);
    Memo1->setPalette(palette);
    layout->addWidget(Memo1, 1);

    Panel4 = MakeControl<QFrame>(Panel2, "Panel4");
    Panel4->setFrameStyle(QFrame::NoFrame);
    Panel4->setFixedHeight(5);
    layout->addWidget(Panel4);

    Panel3 = MakeControl<QFrame>(Panel2, "Panel3");
    Panel3->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel3->setFixedHeight(29);
    BuildStatusBar(Panel3);
    layout->addWidget(Panel3);
}

void RelayWindow::BuildStatusBar(QFrame* parent) {
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(2, 2, 2, 2);
    StatusBar1 = MakeControl<QStatusBar>(parent, "StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    const StatusTexts design = RelayWindowModel::StatusFor(0, 0, 0);
    StatusPanels[0] = new QLabel(FromStd(design.ServerPackets), StatusBar1);
    StatusPanels[0]->setFixedWidth(StatusPanel0Width);
    StatusPanels[1] = new QLabel(FromStd(design.ClientPackets), StatusBar1);
    StatusBar1->addWidget(StatusPanels[0]);
    StatusBar1->addWidget(StatusPanels[1], 1);
    layout->addWidget(StatusBar1);
}

void RelayWindow::WatchAddressFocus() {
    // ED_AddressExit runs when the focus moves from the server field to
    // another control of this window; not when the drop-down list opens or
    // another window becomes active.
    AddressFocusWatch = connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        const auto inAddressField = [this](QWidget* widget) {
            return widget != nullptr && (widget == ED_Address || ED_Address->isAncestorOf(widget));
        };
        if (inAddressField(old) && now != nullptr && now->window() == this && !inAddressField(now))
            ED_AddressExit();
    });
}

void RelayWindow::FormClose() {
    Timer1->stop();
    Model.FormClose();
    // An open error box runs a loop of its own, which would outlive the window.
    for (const QPointer<QMessageBox>& box : OpenErrorBoxes)
        if (box) box->done(QMessageBox::Ok);
}

void RelayWindow::CB_DebugClick() { Model.CB_DebugClick(CB_Debug->isChecked()); }

void RelayWindow::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

// --- Fields ------------------------------------------------------------------

QString RelayWindow::ServerText() const { return ED_Address->currentText(); }

QString RelayWindow::PortText() const { return ED_RemotePort->displayText(); }

void RelayWindow::SetTargetFields(uint16_t port, const QString& addressText) {
    Model.Operations().SetTargetFields(port, addressText.toStdString());
}

void RelayWindow::AppendLogLine(const QString& line) { AppendLogLines({line.toStdString()}); }

// --- The view, as the model draws it ------------------------------------------

void RelayWindow::WakeUiThread() {
    // Crosses to the UI thread without waiting; Qt drops the call with the window.
    QMetaObject::invokeMethod(this, [this] { Model.RunPendingWork(); }, Qt::QueuedConnection);
}

bool RelayWindow::OnUiThread() const { return QThread::currentThread() == thread(); }

void RelayWindow::SetServerText(const std::string& text) { ED_Address->setEditText(FromStd(text)); }

void RelayWindow::SetPortText(const std::string& text) { ED_RemotePort->setText(FromStd(text)); }

void RelayWindow::FillHistory(const std::vector<std::string>& entries) {
    ED_Address->clear();
    // One insertion for the whole list: item by item costs time for every
    // entry already there, which a history of thousands of lines makes felt.
    QStringList items;
    items.reserve(static_cast<qsizetype>(entries.size()));
    for (const std::string& entry : entries) items << FromStd(entry);
    ED_Address->addItems(items);
    ED_Address->setCurrentIndex(-1);  // no entry chosen: the field shows RemoteHost
}

void RelayWindow::InsertHistoryEntry(const std::string& text) {
    // Inserting into an empty list would make the new entry current and
    // replace what the user is typing; the field keeps its text.
    const QString typed = ED_Address->currentText();
    ED_Address->insertItem(0, FromStd(text));
    if (ED_Address->currentText() != typed) ED_Address->setEditText(typed);
}

void RelayWindow::AppendLogLines(const std::vector<std::string>& lines) {
    QStringList texts;
    texts.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) texts << FromStd(line);
    // A text with line ends becomes one paragraph per line.
    Memo1->appendPlainText(texts.join(u'\n'));
    // Scrolling lays the text out, which costs more than the append: worth
    // it only while the log can be seen. Showing the window or the panel
    // scrolls once.
    if (Memo1->isVisible()) ScrollLogToLastLine();
}

void RelayWindow::SetDebugChecked(bool checked) { CB_Debug->setChecked(checked); }

void RelayWindow::ShowStatus(const StatusTexts& texts) {
    StatusPanels[0]->setText(FromStd(texts.ServerPackets));
    StatusPanels[1]->setText(FromStd(texts.ClientPackets));
    Lbl_Connections->setText(FromStd(texts.Connections));
}

void RelayWindow::ChangeWindowHeight(int heightChange) { resize(width(), height() + heightChange); }

void RelayWindow::PlacePanels(const PanelLayout& layout) {
    const auto toRect = [](const PanelRect& r) { return QRect(r.Left, r.Top, r.Width, r.Height); };
    Panel1->setGeometry(toRect(layout.Panel1));
    if (!layout.LogPanelShown) {
        Panel2->hide();
        return;
    }
    Panel2->setGeometry(toRect(layout.Panel2));
    if (Panel2->isHidden()) {
        Panel2->show();
        ScrollLogToLastLine();
    }
}

void RelayWindow::ScrollLogToLastLine() {
    // Bring the last line into view from its start, not from its end.
    Memo1->moveCursor(QTextCursor::End);
    Memo1->moveCursor(QTextCursor::StartOfBlock);
    Memo1->ensureCursorVisible();
}

void RelayWindow::ShowErrorBox(const std::string& text) {
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(RelayWindowModel::ErrorTitle), FromStd(text),
                    QMessageBox::Ok, this);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    OpenErrorBoxes.emplace_back(&box);
    box.exec();
    std::erase(OpenErrorBoxes, QPointer<QMessageBox>(&box));
}

// --- Geometry ----------------------------------------------------------------

void RelayWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Model.Resized(width(), height());
}

void RelayWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ScrollLogToLastLine();
    if (Centered) return;
    Centered = true;
    if (const QScreen* display = screen())
        move(display->availableGeometry().center() - QPoint(width() / 2, height() / 2));
}

}  // namespace relvane

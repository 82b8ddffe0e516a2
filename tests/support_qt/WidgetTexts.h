#pragma once
// What window tests read back from the widgets: the items of a drop-down
// list and the lines of a log.

#include <QComboBox>
#include <QPlainTextEdit>
#include <QStringList>

namespace relvane::testing {

inline QStringList ComboItems(const QComboBox& combo) {
    QStringList items;
    for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
    return items;
}

inline QStringList LogLines(const QPlainTextEdit& log) { return log.toPlainText().split(u'\n'); }

}  // namespace relvane::testing

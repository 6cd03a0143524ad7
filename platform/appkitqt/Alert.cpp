/*
 * Wraps a QMessageBox: the setters and added buttons prepare it, then beginSheetModalForWindow
 * places the accessory, attaches the box to the window and opens it without blocking. The order in
 * which buttons were added is the shared state that turns a click into the code given to the
 * completion.
 */
#include "Alert.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QPushButton>
#include <algorithm>

namespace ak {

Alert::Alert() : box_(new QMessageBox) {}

// Once shown, the box is also a child of its window and may be destroyed with it; the QPointer is
// then null and the delete does nothing.
Alert::~Alert() {
    // A box not yet shown, or still showing, goes with the alert.
    delete box_.data();
}

void Alert::setMessageText(const QString& text) {
    box_->setText(text);
}
void Alert::setInformativeText(const QString& text) {
    box_->setInformativeText(text);
}

void Alert::setAlertStyle(Style style) {
    box_->setIcon(style == Style::Critical        ? QMessageBox::Critical
                  : style == Style::Informational ? QMessageBox::Information
                                                  : QMessageBox::Warning);
}

QAbstractButton* Alert::addButtonWithTitle(const QString& title) {
    // The first button is the default one, as on the platform the Parts
    // describe; the roles keep Qt from reordering them.
    QPushButton* button = box_->addButton(
        title, buttons_.empty() ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    if (buttons_.empty()) box_->setDefaultButton(button);
    buttons_.push_back(button);
    return button;
}

void Alert::setAccessoryView(QWidget* view) {
    accessory_ = view;
}

void Alert::beginSheetModalForWindow(QWidget* window, std::function<void(int code)> completion) {
    if (buttons_.empty()) addButtonWithTitle(QStringLiteral("OK"));
    if (accessory_) {
        // Above the button row, across the text column.
        if (auto* grid = qobject_cast<QGridLayout*>(box_->layout())) {
            // With three rows, the button row is row 2: it is taken out, the accessory goes into
            // row 2 and the buttons return in row 3. Column 0 is left to the icon.
            const int row = grid->rowCount();
            QLayoutItem* buttonRow = nullptr;
            for (int index = 0; index < grid->count(); ++index) {
                int r = 0, c = 0, rs = 0, cs = 0;
                grid->getItemPosition(index, &r, &c, &rs, &cs);
                if (r == row - 1) buttonRow = grid->itemAt(index);
            }
            // removeItem does not delete the item, so the same one can be added back below.
            if (buttonRow != nullptr) grid->removeItem(buttonRow);
            grid->addWidget(accessory_, row - 1, 1, 1, grid->columnCount() - 1);
            if (buttonRow != nullptr) grid->addItem(buttonRow, row, 0, 1, grid->columnCount());
        }
    }
    // The flags are passed along because setParent without them would turn the box into an
    // embedded child instead of a window.
    box_->setParent(window, box_->windowFlags() | Qt::Sheet);
    box_->setWindowModality(Qt::WindowModal);
    // The box as context object ends the connection with it, so the captured alert is not reached
    // after its destructor. The second button has index 1 and gives 1000 + 1 = 1001.
    QObject::connect(
        box_, &QMessageBox::buttonClicked, box_, [this, completion](QAbstractButton* clicked) {
            auto found = std::find(buttons_.begin(), buttons_.end(), clicked);
            const int code = kFirstButtonReturn + static_cast<int>(found - buttons_.begin());
            if (completion) completion(code);
        });
    box_->open();
}

}  // namespace ak

#include "qt_chooser.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QStringList>

namespace workbench::ui {

// "Text" with "*.txt" gives "Text (*.txt)", while a description already ending in "(*.txt)" stays
// as it is. "All" with "*.*" gives "All (*)".
QString QtChooser::name_filter(const FileFilter& filter) {
    const QString description = QString::fromStdString(filter.description);
    // Qt takes the patterns from the last brackets of the text. "*.*" is meant as every
    // file, but Qt matches only names with a dot to it, so it becomes "*".
    const QString pattern = filter.pattern == "*.*" ? QString("*") : QString::fromStdString(filter.pattern);
    if (description.endsWith("(" + pattern + ")")) return description;
    return description + " (" + pattern + ")";
}

void QtChooser::configure(QFileDialog& dialog, const ChooserRequest& request) {
    // The combo box looked up below belongs to Qt's own dialog; a native one would have no such
    // child to relabel.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setWindowTitle(QString::fromStdString(request.title));
    dialog.setAcceptMode(request.mode == ChooserMode::Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Open with prompt_create asks about a missing file itself (below) instead of refusing it.
    const bool must_exist = request.mode == ChooserMode::Open && !request.prompt_create;
    dialog.setFileMode(must_exist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirm_overwrite);
    dialog.setDefaultSuffix(QString::fromStdString(request.default_extension));
    QStringList filters;
    QStringList descriptions;
    for (const FileFilter& filter : request.filters) {
        filters << name_filter(filter);
        descriptions << QString::fromStdString(filter.description);
    }
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        // The list shows the descriptions as given (Qt would also collapse their spaces).
        if (auto* shown = dialog.findChild<QComboBox*>("fileTypeCombo")) {
            // Items stand in the order of the filters, so index k pairs each with its description.
            for (int k = 0; k < shown->count() && k < descriptions.size(); ++k) shown->setItemText(k, descriptions[k]);
            shown->setCurrentIndex(0);
        }
    }
    if (!request.proposed_name.empty()) dialog.selectFile(QString::fromStdString(request.proposed_name));
}

std::optional<std::string> QtChooser::choose(const ChooserRequest& request) {
    auto* owner = static_cast<QWidget*>(const_cast<void*>(request.owner));
    QFileDialog dialog(owner);
    dialog.setObjectName("chooser");
    configure(dialog, request);
    for (;;) {
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        const QString path = dialog.selectedFiles().front();
        if (request.mode == ChooserMode::Open && !QFileInfo::exists(path)) {
            if (!request.prompt_create) continue;
            const auto answer = QMessageBox::question(
                &dialog, dialog.windowTitle(), QString("%1\nThis file does not exist.\nCreate the file?").arg(path));
            if (answer != QMessageBox::Yes) continue;
        }
        return path.toStdString();
    }
}

QStringList QtChooser::shown_filters(const QFileDialog& dialog) {
    QStringList texts;
    if (const auto* shown = dialog.findChild<QComboBox*>("fileTypeCombo")) {
        for (int k = 0; k < shown->count(); ++k) texts << shown->itemText(k);
    }
    return texts;
}

}  // namespace workbench::ui

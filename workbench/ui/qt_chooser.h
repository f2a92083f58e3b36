#pragma once
// The file chooser of every dialog: a Qt file dialog set up from the request (title,
// proposed name, the dialog's own filters with the first selected, "txt" as default
// extension, confirmation before replacing a file, a question before opening one that
// does not exist). Owners are always the requesting dialog's QWidget.

#include "workbench/core/file_chooser.h"

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

namespace workbench::ui {

class QtChooser final : public FileChooser {
public:
    std::optional<std::string> choose(const ChooserRequest& request) override;

    // Sets a dialog up for the request; the rest of choose() only runs it.
    static void configure(QFileDialog& dialog, const ChooserRequest& request);
    // The Qt form of one filter: its description, which carries its patterns in brackets.
    static QString name_filter(const FileFilter& filter);
    // The filter descriptions as the dialog lists them, the selected one shown first.
    static QStringList shown_filters(const QFileDialog& dialog);
};

}  // namespace workbench::ui

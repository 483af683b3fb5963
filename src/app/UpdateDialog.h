// The updater's own dialog: the answer of one user-initiated check. Up to
// date; a newer version with its notes (plain text) and, when the feed gives
// an http or https link, a button that opens it in the browser; or the
// error.
#pragma once

#include <QDialog>
#include <QString>

namespace app {

struct UpdateCheckResult;

// The feed's notes as the dialog shows them: long lines cut into pieces (at
// a space where there is one) and very long notes cut, with a remark.
QString notesToShow(const QString& notes);

class UpdateDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateDialog(const UpdateCheckResult& result, QWidget* parent = nullptr);
};

} // namespace app

#include "app/UpdateDialog.h"

#include "app/Updater.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

QLabel* plainLabel(const QString& text, const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QString versionText(const QString& version, const QString& build) {
    return version + QStringLiteral(" (") + build + QStringLiteral(")");
}

} // namespace

UpdateDialog::UpdateDialog(const UpdateCheckResult& result, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("updateDialog"));
    setWindowTitle(QStringLiteral("Software Update"));
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    QString headline;
    QString message;
    const QString current = versionText(result.currentVersion, result.currentBuild);
    switch (result.kind) {
    case UpdateCheckResult::Kind::UpToDate:
        headline = QStringLiteral("You're up to date!");
        message = QStringLiteral("Kelvadrome ") + current +
                  QStringLiteral(" is currently the newest version available.");
        break;
    case UpdateCheckResult::Kind::UpdateAvailable:
        headline = QStringLiteral("A new version of Kelvadrome is available!");
        message = QStringLiteral("Kelvadrome ") +
                  versionText(result.entry.version, result.entry.build) +
                  QStringLiteral(" is now available. You have ") + current + QStringLiteral(".");
        break;
    case UpdateCheckResult::Kind::Failed:
        headline = QStringLiteral("Update Error!");
        message = result.error;
        break;
    }
    auto* title = plainLabel(headline, QStringLiteral("updateHeadline"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    layout->addWidget(plainLabel(message, QStringLiteral("updateMessage"), this));

    if (result.kind == UpdateCheckResult::Kind::UpdateAvailable) {
        if (!result.entry.notes.isEmpty()) {
            auto* notes = new QPlainTextEdit(this);
            notes->setObjectName(QStringLiteral("updateNotes"));
            notes->setReadOnly(true);
            notes->setPlainText(result.entry.notes);
            layout->addWidget(notes);
        }
        if (isOpenableLink(result.entry.link)) {
            QPushButton* open = buttons->addButton(QStringLiteral("Open Download Page"),
                                                   QDialogButtonBox::AcceptRole);
            open->setObjectName(QStringLiteral("updateOpenLink"));
            open->setDefault(true);
            const QUrl link = result.entry.link;
            connect(open, &QPushButton::clicked, this, [this, link] {
                openUpdateLink(link);
                accept();
            });
        }
    }
    layout->addWidget(buttons);
}

} // namespace app

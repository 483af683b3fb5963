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

// Laying out a paragraph takes time that grows with its length, and one
// paragraph is laid out whole: a line of a hundred thousand characters holds
// the window for seconds. The notes are shown with their lines cut into
// pieces of at most this many characters, at the piece's last space where it
// has one, so that only what is in view is laid out ...
constexpr qsizetype kNotesPieceCharacters = 1000;
// ... and no more of them than this, with a remark where they are cut.
constexpr qsizetype kShownNotesCharacters = 100000;

// The length of the text cut to at most `limit` characters, never between
// the two halves of a surrogate pair.
qsizetype cutLength(QStringView text, qsizetype limit) {
    if (text.size() <= limit) {
        return text.size();
    }
    return text[limit - 1].isHighSurrogate() ? limit - 1 : limit;
}

// The length of the next piece of a line: up to its last space within the
// limit, or cut at the limit when there is none.
qsizetype pieceLength(QStringView line, qsizetype limit) {
    if (line.size() <= limit) {
        return line.size();
    }
    const qsizetype space = line.left(limit).lastIndexOf(QLatin1Char(' '));
    return space > 0 ? space + 1 : cutLength(line, limit);
}

QString versionText(const QString& version, const QString& build) {
    return version + QStringLiteral(" (") + build + QStringLiteral(")");
}

} // namespace

QString notesToShow(const QString& notes) {
    const QStringView all(notes);
    const QStringView kept = all.left(cutLength(all, kShownNotesCharacters));
    QString shown;
    shown.reserve(kept.size() + kept.size() / kNotesPieceCharacters + 64);
    bool firstLine = true;
    for (const QStringView line : kept.split(QLatin1Char('\n'))) {
        if (!firstLine) {
            shown += QLatin1Char('\n');
        }
        firstLine = false;
        QStringView rest = line;
        while (rest.size() > kNotesPieceCharacters) {
            const qsizetype length = pieceLength(rest, kNotesPieceCharacters);
            shown += rest.left(length);
            shown += QLatin1Char('\n');
            rest = rest.mid(length);
        }
        shown += rest;
    }
    if (kept.size() < all.size()) {
        shown += QStringLiteral("\n\n[The rest of the notes is too long to show here.]");
    }
    return shown;
}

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
            notes->setPlainText(notesToShow(result.entry.notes));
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

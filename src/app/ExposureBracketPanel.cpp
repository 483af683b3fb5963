/*
 * Builds the exposure panel with one picker for the in-camera bracket mode. Each entry shows a
 * label made by bracketModeLabel from the mode's key, and the entry carries the mode's index.
 * Choosing an entry writes that index to bracketCaptureModeValue. The picker follows both the list
 * of modes and the current value.
 */
#include "app/ExposureBracketPanel.h"

#include "app/Bindings.h"
#include "app/SectionLayout.h"
#include "camera/Camera.h"

#include <QComboBox>
#include <QStringList>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace app {
namespace {

// Splits the text at grapheme boundaries, so that a letter with a combining mark counts as one
// character.
QStringList userPerceivedCharacters(const QString& text) {
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        // The check skips empty pieces between boundaries.
        if (end > start) {
            characters.append(text.mid(start, end - start));
        }
        start = end;
    }
    return characters;
}

} // namespace

QString bracketModeLabel(const QString& key) {
    QString name = key;
    // Tracing "CrDrive_Continuous_Bracket_03Ev_5pics": removing the prefix leaves "03Ev_5pics",
    // and the underscore then becomes a space.
    name.remove(QStringLiteral("CrDrive_Continuous_Bracket_"));
    name.replace(QLatin1Char('_'), QLatin1Char(' '));
    const QStringList characters = userPerceivedCharacters(name);
    const QStringList head = characters.mid(0, 2);
    // "03Ev 5pics" has 10 characters. head is "0" and "3", and tail is the last five, which are
    // "5", "p", "i", "c" and "s".
    const QStringList tail = characters.mid(std::max<qsizetype>(0, characters.size() - 5));
    QString label;
    if (!head.isEmpty()) {
        label += head.first();
    }
    // The dot and "ev" are always appended, even when head or tail is empty. For example, an empty
    // key gives ".ev  pics".
    label += QStringLiteral(".");
    if (!head.isEmpty()) {
        label += head.last();
    }
    label += QStringLiteral("ev");
    label += QStringLiteral(" ");
    if (!tail.isEmpty()) {
        label += tail.first();
    }
    // Only the first character of tail is kept, so the example becomes "0.3ev 5 pics".
    label += QStringLiteral(" pics");
    return label;
}

ExposureBracketPanel::ExposureBracketPanel(camera::Camera& camera, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("exposureBracketPanel"));
    QVBoxLayout* layout = sectionStack(this);
    layout->addWidget(sectionHeader(QStringLiteral("Exposure"), this));

    auto* mode = new QComboBox;
    mode->setObjectName(QStringLiteral("bracketModePicker"));
    mode->setFixedWidth(pickerWidth);
    // bindPicker takes the entries, the current value, a setter and the published values it
    // follows. Here those are the mode list and the chosen mode.
    bindPicker(
        mode,
        [&camera] {
            QList<PickerEntry> entries;
            for (const camera::BracketMode& bracketMode : camera.bracketCaptureModeValues()) {
                entries.append({bracketModeLabel(bracketMode.key), bracketMode.index});
            }
            return entries;
        },
        [&camera] { return camera.bracketCaptureModeValue(); },
        [&camera](std::int64_t index) { camera.bracketCaptureModeValue = index; },
        {&camera.bracketCaptureModeValues}, {&camera.bracketCaptureModeValue});
    layout->addWidget(labelledRow(QStringLiteral("Mode:"), mode, this));
}

} // namespace app

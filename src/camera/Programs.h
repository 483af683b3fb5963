// The program store: the user's capture programs, named ordered lists of
// exposure steps that a program capture runs one after another.
//
// Stored form, under "Programs" in the standard programs store (the file of
// its own beside the settings, UserDefaults::standardPrograms): one
// dictionary, program name -> array of step dictionaries in step order, each
// with exactly "id", "isBulb", "shutterSpeed", "isoSensitivity", "fNumber"
// (integers, a Boolean) and "delay" (a double). Program ids, the order of the
// programs and the selection are not stored.
//
// Reading it back:
// - A step dictionary takes each field from its key; a key that is missing
//   or whose value cannot be read exactly as the field's type (a text, a
//   Boolean where a number is wanted, a number with a fraction where an
//   integer is wanted) gives the field's default (0, false, delay 1.0).
//   Other keys are ignored.
// - A program is read when its value is an array of dictionaries (an empty
//   array is a program without steps). Any other value (not an array, or an
//   array with an element that is not a dictionary, i.e. a damaged step)
//   cannot be read whole: the entry is kept exactly as it was stored, is
//   written back unchanged by every save and its name stays taken, so
//   nothing a program of that name held is lost.
// - A "Programs" value that is not a dictionary (an array, a text, ...) is
//   not read. It stays as it is until the first save, which keeps it aside
//   under "Programs.damaged" before storing the programs.
//
// A loaded program keeps its stored value undecoded and reads its steps from
// it when they are first read, so a store of many programs starts with no
// step read; saved again before that, it is stored from that value as it is.
//
// Every operation runs on the main thread.
#pragma once

#include "platform/Published.h"
#include "platform/UserDefaultsFile.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cli {
class CustomStep;
}

namespace camera {

class Camera;

// A step's values as its stored dictionary gives them (see above).
struct StoredStep {
    std::int64_t id = 0;
    bool isBulb = false;
    std::int64_t shutterSpeed = 0;
    std::int64_t isoSensitivity = 0;
    std::int64_t fNumber = 0;
    double delay = 1.0;

    static StoredStep read(const QVariantMap& stored);
};

// A step value that the capture step's 32-bit fields cannot carry.
struct StepValueOutOfRange {
    std::int64_t stepId = 0;
    // The step property that does not fit: "id", "shutterSpeed",
    // "isoSensitivity" or "fNumber".
    QString field;
    std::int64_t value = 0;
};

// One exposure of a program: three positions in the camera's value lists
// (shutter speed, ISO, aperture), or for a bulb step the exposure time in
// whole seconds with the ISO and aperture positions.
class Step : public QObject {
    Q_OBJECT
public:
    // A non-bulb step with these values.
    Step(std::int64_t id, std::int64_t shutterSpeed, std::int64_t isoSensitivity,
         std::int64_t fNumber, double delay);
    // A step from its stored dictionary.
    explicit Step(const QVariantMap& stored);
    explicit Step(const StoredStep& stored);

    // The step's number: its 1-based position when it was added; the capture
    // step's index. Not unique.
    platform::Published<std::int64_t> id;
    platform::Published<bool> isBulb{false};
    // Position in the camera's shutter-speed list; bulb seconds when isBulb.
    platform::Published<std::int64_t> shutterSpeed;
    platform::Published<std::int64_t> isoSensitivity;
    platform::Published<std::int64_t> fNumber;
    // Seconds; shown with the step, not used by the capture.
    platform::Published<double> delay;

    // The stored form: the six entries.
    QVariantMap dictionary() const;

    // The first value (id, shutterSpeed, isoSensitivity, fNumber) that does
    // not fit 32 bits, if any.
    std::optional<StepValueOutOfRange> valueOutOfRange() const;
    // The capture step: index, isBulb, shutter speed, ISO and aperture; the
    // delay is not carried. Null when a value does not fit 32 bits (never
    // narrowed).
    std::shared_ptr<cli::CustomStep> customStep() const;

    // Steps are equal when their ids are; a step hashes by its id.
    friend bool operator==(const Step& a, const Step& b) { return a.id() == b.id(); }
};
size_t qHash(const Step& step, size_t seed = 0);

// The capture steps of a program, or why there are none.
struct CustomSteps {
    // One CustomStep per step, in step order, as the bridge's customBracket
    // takes them. Empty when a value did not fit.
    std::vector<std::shared_ptr<QObject>> steps;
    // The first step whose value does not fit 32 bits, and its 0-based
    // position in the program.
    std::optional<StepValueOutOfRange> outOfRange;
    std::int64_t outOfRangePosition = -1;

    bool ok() const { return !outOfRange.has_value(); }
};

class Program : public QObject {
    Q_OBJECT
public:
    // A new program without steps.
    explicit Program(const QString& name);
    // A program with one step per stored step dictionary, in order: the
    // stored array of step dictionaries, decoded when the steps are first
    // read.
    Program(const QString& name, platform::defaults_file::StoredValue stored);

    // New at every construction; never stored.
    platform::Published<QUuid> id;
    platform::Published<QString> name;
    platform::Published<QList<std::shared_ptr<Step>>> steps;

    // Appends a non-bulb step numbered steps before + 1.
    void addStep(std::int64_t shutterSpeed, std::int64_t isoSensitivity, std::int64_t fNumber,
                 double delay);
    // The capture steps in step order; none, and the first step that does
    // not fit, when a value lies outside 32 bits.
    CustomSteps customSteps() const;
    // The stored form: the step dictionaries in step order.
    QVariantList stepsArray() const;
    // The stored form as the store takes it: the stored value itself while
    // the steps have not been read.
    QVariant storedForm() const;

    // Programs are equal when their ids are; a program hashes by its id.
    friend bool operator==(const Program& a, const Program& b) { return a.id() == b.id(); }

signals:
    // After every write of `steps` or of a value of one of its steps.
    void edited();

private:
    // A loaded program's stored steps until their objects are made.
    std::vector<StoredStep> storedSteps() const;
    // Follows the values of these steps (those of the steps before end).
    void watchSteps(const QList<std::shared_ptr<Step>>& list);
    platform::defaults_file::StoredValue stored_;
    std::unique_ptr<QObject> stepsWatch_;
};
size_t qHash(const Program& program, size_t seed = 0);

// A named list of steps.
struct Group {
    const QString name;
    QList<std::shared_ptr<Step>> steps;
};

class Programs : public QObject {
    Q_OBJECT
public:
    // Starts empty, with no selection, then loads the stored programs.
    explicit Programs(QObject* parent = nullptr);
    ~Programs() override;

    // Every program, in load order followed by the order of addition.
    platform::Published<QList<std::shared_ptr<Program>>> programs;
    // The program the editor shows and a program capture runs; null for none.
    platform::Published<std::shared_ptr<Program>> selectedProgram;
    // The camera model that owns the store (not owned; the store never reads it).
    Camera* camera = nullptr;
    // The programs have changed since they were loaded or last saved: a
    // program added, a step added, or a value of a step written (also back
    // to what it was).
    platform::Published<bool> hasUnsavedChanges{false};

    // Appends a program without steps named "Program " + (count + 1), the
    // number raised until no program, loaded or kept, has that name. It is
    // neither selected nor saved.
    void addProgram();
    // Stores programsDictionary under "Programs". A stored value that is not
    // a dictionary (which loading could not read) is first kept under a
    // free key beside it, "Programs.damaged" (then "Programs.damaged-1",
    // ...), and that is logged; when it cannot be kept, nothing is saved.
    // False when the store could not write (the error is logged). A save
    // that is stored clears hasUnsavedChanges.
    bool savePrograms();
    // Saves, then writes the store's file at once on the calling thread.
    // False when either failed: the changes are then not on the disk (the
    // store keeps trying in the background) and hasUnsavedChanges stays set.
    bool saveProgramsToDisk();
    // Whether anything of the programs is not on the disk: unsaved changes,
    // or a save the store could not write yet (tried again now, on the
    // calling thread; when it still fails hasUnsavedChanges is set again).
    bool hasChangesNotOnDisk();
    // Reads the stored programs and appends them (called by construction).
    void loadPrograms();
    // The stored form: the kept entries, then each program's steps under its
    // name in list order (a later program replaces an earlier one of the
    // same name, and any kept entry of that name).
    QVariantMap programsDictionary() const;
    // The stored entries that loading could not read whole, as stored.
    QVariantMap keptEntries() const;

private:
    bool isNameTaken(const QString& name) const;
    // Follows the edits of the programs in the list.
    void watchPrograms();
    void markUnsaved();
    // The stored form with values not yet read as they are held.
    QVariantMap storedDictionary() const;

    QMap<QString, platform::defaults_file::StoredValue> kept_;
    std::unique_ptr<QObject> programsWatch_;
    bool loading_ = false;
};

} // namespace camera

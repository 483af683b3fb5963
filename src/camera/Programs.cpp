/*
 * Reads, edits and saves the user's capture programs. Loading walks the stored "Programs"
 * dictionary: an entry that is an array of dictionaries becomes a Program that keeps its stored
 * value undecoded until its steps are first read, and any other entry goes to `kept_` unchanged.
 * Each write to a program's `steps`, or to a value of one of its steps, emits Program::edited,
 * which Programs turns into `hasUnsavedChanges` outside loading. Saving stores `kept_` together
 * with each program's stored form, after moving a stored value that is not a dictionary to a free
 * key.
 */
#include "camera/Programs.h"

#include "camera/StoredValues.h"
#include "device/CustomStep.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"
#include "platform/UserDefaultsFile.h"

#include <QHashFunctions>
#include <QScopeGuard>

#include <iostream>
#include <limits>

namespace camera {
namespace {

// StoredStep::read switches on these names' lengths (2, 6, 12, 14, 7, 5), so a new key whose
// length matches an existing one must be compared in that case.
const QString programsKey = QStringLiteral("Programs");
const QString idKey = QStringLiteral("id");
const QString isBulbKey = QStringLiteral("isBulb");
const QString shutterSpeedKey = QStringLiteral("shutterSpeed");
const QString isoSensitivityKey = QStringLiteral("isoSensitivity");
const QString fNumberKey = QStringLiteral("fNumber");
const QString delayKey = QStringLiteral("delay");

// Used when "delay" is present but cannot be read exactly; a missing key keeps StoredStep's own
// 1.0.
constexpr double defaultDelay = 1.0;

// The six entries are written the same way for steps that were read and for steps still undecoded,
// so both produce the same stored form.
QVariantMap dictionaryOf(const StoredStep& step) {
    return QVariantMap{{idKey, qint64(step.id)},
                       {isBulbKey, step.isBulb},
                       {shutterSpeedKey, qint64(step.shutterSpeed)},
                       {isoSensitivityKey, qint64(step.isoSensitivity)},
                       {fNumberKey, qint64(step.fNumber)},
                       {delayKey, step.delay}};
}

// Keeps a stored value that is not a dictionary under a free key beside
// it, before a save replaces it. False when it could not be kept.
bool keepAsideWhatIsNotADictionary(platform::UserDefaults& store) {
    // Nothing is stored, or a dictionary is stored: there is nothing to move, and the save may
    // replace the value.
    if (!store.contains(programsKey) || store.holdsDictionary(programsKey)) {
        return true;
    }
    // As it is held: it may not decode.
    const QVariant stored = QVariant::fromValue(store.storedValue(programsKey));
    // The first free key wins: if "Programs.damaged" and "Programs.damaged-1" are taken, the loop
    // stops at "Programs.damaged-2".
    const QString base = programsKey + QStringLiteral(".damaged");
    QString aside = base;
    for (int n = 1; store.contains(aside); ++n) {
        aside = base + QStringLiteral("-") + QString::number(n);
    }
    const platform::logging::Logger& log = platform::logging::defaultLog();
    // Returning false here stops savePrograms from overwriting the only copy of the value.
    if (!store.setValue(aside, stored)) {
        log.error(QStringLiteral("saving programs: the stored value is not a dictionary and "
                                 "cannot be kept aside; the programs are not saved"));
        return false;
    }
    log.error(QStringLiteral("saving programs: the stored value is not a dictionary; it is kept "
                             "under ") +
              aside);
    return true;
}

// Inclusive bounds: 2147483647 fits and 2147483648 does not.
bool fits32Bits(std::int64_t value) {
    return value >= std::numeric_limits<std::int32_t>::min() &&
           value <= std::numeric_limits<std::int32_t>::max();
}

} // namespace

// A single pass looks at each key once, and the length check skips the string comparison for most
// keys. A missing or inexact value leaves the StoredStep default. Unknown keys are ignored.
StoredStep StoredStep::read(const QVariantMap& stored) {
    // One walk through the entries (a loaded store has many steps); the six
    // names differ in length.
    StoredStep step;
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        const QString& key = it.key();
        const QVariant& value = it.value();
        switch (key.size()) {
        case 2:
            if (key == idKey) {
                step.id = exactInteger(value).value_or(0);
            }
            break;
        case 6:
            if (key == isBulbKey) {
                step.isBulb = exactBool(value).value_or(false);
            }
            break;
        case 12:
            if (key == shutterSpeedKey) {
                step.shutterSpeed = exactInteger(value).value_or(0);
            }
            break;
        case 14:
            if (key == isoSensitivityKey) {
                step.isoSensitivity = exactInteger(value).value_or(0);
            }
            break;
        case 7:
            if (key == fNumberKey) {
                step.fNumber = exactInteger(value).value_or(0);
            }
            break;
        case 5:
            if (key == delayKey) {
                step.delay = exactReal(value).value_or(defaultDelay);
            }
            break;
        default:
            break;
        }
    }
    return step;
}

// --- Step ------------------------------------------------------------------------

Step::Step(std::int64_t id, std::int64_t shutterSpeed, std::int64_t isoSensitivity,
           std::int64_t fNumber, double delay)
    : id(id), shutterSpeed(shutterSpeed), isoSensitivity(isoSensitivity), fNumber(fNumber),
      delay(delay) {}

// Delegating through StoredStep gives both constructors the same defaults.
Step::Step(const QVariantMap& stored) : Step(StoredStep::read(stored)) {}

Step::Step(const StoredStep& stored)
    : Step(stored.id, stored.shutterSpeed, stored.isoSensitivity, stored.fNumber, stored.delay) {
    // isBulb is not a constructor parameter, so it is set after delegation.
    isBulb.setSilently(stored.isBulb);
}

// Builds a StoredStep from the current values so that dictionaryOf writes this step like an
// undecoded one.
QVariantMap Step::dictionary() const {
    return dictionaryOf(
        StoredStep{id(), isBulb(), shutterSpeed(), isoSensitivity(), fNumber(), delay()});
}

// Values are checked in this order and the first that does not fit is reported. For example,
// shutterSpeed 5000000000 gives field "shutterSpeed" with that value. delay and isBulb are not
// checked.
std::optional<StepValueOutOfRange> Step::valueOutOfRange() const {
    const std::pair<const QString&, std::int64_t> values[] = {
        {idKey, id()},
        {shutterSpeedKey, shutterSpeed()},
        {isoSensitivityKey, isoSensitivity()},
        {fNumberKey, fNumber()},
    };
    for (const auto& [field, value] : values) {
        if (!fits32Bits(value)) {
            return StepValueOutOfRange{id(), field, value};
        }
    }
    return std::nullopt;
}

std::shared_ptr<cli::CustomStep> Step::customStep() const {
    if (valueOutOfRange()) {
        return nullptr;
    }
    // The casts are exact because valueOutOfRange found no value outside 32 bits.
    return std::make_shared<cli::CustomStep>(
        std::int32_t(id()), isBulb(), std::int32_t(shutterSpeed()), std::int32_t(isoSensitivity()),
        std::int32_t(fNumber()));
}

// Hashing by id keeps the hash consistent with operator==, which compares ids only.
size_t qHash(const Step& step, size_t seed) {
    return ::qHash(qint64(step.id()), seed);
}

// --- Program ---------------------------------------------------------------------

Program::Program(const QString& name)
    : id(QUuid::createUuid()), name(name), stepsWatch_(std::make_unique<QObject>()) {
    // Replacing the watch object destroys the old one, and Qt then drops every connection that
    // used it as context. As a result, steps removed from the list stop emitting edited.
    steps.setRule([this](const auto&) {
        stepsWatch_ = std::make_unique<QObject>(); // ends the earlier steps'
        watchSteps(steps());
        emit edited();
    });
}

// Delegating first installs the rule and the watch object before the deferral is set up.
Program::Program(const QString& name, platform::defaults_file::StoredValue stored) : Program(name) {
    stored_ = std::move(stored);
    // The steps are read, and their objects made, when they are first read.
    steps.setDeferred([this] {
        QList<std::shared_ptr<Step>> loaded;
        for (const StoredStep& step : storedSteps()) {
            loaded.append(std::make_shared<Step>(step));
        }
        // stored_ is cleared once the steps exist; stepsArray and storedForm read stored_ only
        // while steps is still deferred.
        stored_ = {};
        watchSteps(loaded);
        return loaded;
    });
}

// Connects the changed signal of each of the six values of every step to edited, with stepsWatch_
// as context so the connections end when it is replaced.
void Program::watchSteps(const QList<std::shared_ptr<Step>>& list) {
    for (const std::shared_ptr<Step>& step : list) {
        const platform::PublishedSignal* values[] = {&step->id,           &step->isBulb,
                                                     &step->shutterSpeed, &step->isoSensitivity,
                                                     &step->fNumber,      &step->delay};
        for (const platform::PublishedSignal* value : values) {
            connect(value, &platform::PublishedSignal::changed, stepsWatch_.get(),
                    [this] { emit edited(); });
        }
    }
}

std::vector<StoredStep> Program::storedSteps() const {
    // Decodes the whole stored value on every call. An element that is not a map reads as an empty
    // map, so it yields all defaults.
    const QVariantList dictionaries = stored_.decoded().toList();
    std::vector<StoredStep> read;
    read.reserve(std::size_t(dictionaries.size()));
    for (const QVariant& dictionary : dictionaries) {
        read.push_back(StoredStep::read(dictionary.toMap()));
    }
    return read;
}

void Program::addStep(std::int64_t shutterSpeed, std::int64_t isoSensitivity, std::int64_t fNumber,
                      double delay) {
    // Reading steps() forces deferred steps to load. Assigning the new list runs the rule, which
    // emits edited.
    QList<std::shared_ptr<Step>> list = steps();
    // The id is the count plus one: with 3 steps the new one gets id 4, even if an earlier step
    // already has that id.
    list.append(std::make_shared<Step>(std::int64_t(list.size()) + 1, shutterSpeed, isoSensitivity,
                                       fNumber, delay));
    steps = std::move(list);
}

CustomSteps Program::customSteps() const {
    CustomSteps result;
    const QList<std::shared_ptr<Step>>& list = steps();
    for (qsizetype i = 0; i < list.size(); ++i) {
        std::shared_ptr<cli::CustomStep> step = list[i]->customStep();
        if (!step) {
            // The steps built so far are discarded. If the third step fails, steps is empty and
            // outOfRangePosition is 2.
            result.steps.clear();
            result.outOfRange = list[i]->valueOutOfRange();
            result.outOfRangePosition = i;
            return result;
        }
        result.steps.push_back(std::move(step));
    }
    return result;
}

QVariantList Program::stepsArray() const {
    QVariantList array;
    // While the steps are deferred, this reads them from stored_ without creating Step objects, so
    // they stay deferred.
    if (steps.isDeferred()) {
        for (const StoredStep& step : storedSteps()) {
            array.append(dictionaryOf(step));
        }
        return array;
    }
    for (const std::shared_ptr<Step>& step : steps()) {
        array.append(step->dictionary());
    }
    return array;
}

QVariant Program::storedForm() const {
    if (steps.isDeferred()) {
        // The undecoded value is wrapped as it is, so saving before the steps are read does not
        // decode it.
        return QVariant::fromValue(stored_);
    }
    return stepsArray();
}

size_t qHash(const Program& program, size_t seed) {
    return ::qHash(program.id(), seed);
}

// --- Programs --------------------------------------------------------------------

Programs::Programs(QObject* parent) : QObject(parent) {
    // Every write to the list re-watches the programs and marks the store unsaved, except during
    // loading.
    programs.setRule([this](const auto&) {
        watchPrograms();
        markUnsaved();
    });
    loadPrograms();
}

void Programs::watchPrograms() {
    // Destroying the previous watch object ends the connections of programs that are no longer in
    // the list.
    programsWatch_ = std::make_unique<QObject>(); // ends the earlier programs'
    for (const std::shared_ptr<Program>& program : programs()) {
        connect(program.get(), &Program::edited, programsWatch_.get(), [this] { markUnsaved(); });
    }
}

void Programs::markUnsaved() {
    // Writes only on the change from false to true, and never while loading, since loaded programs
    // match what is stored.
    if (!loading_ && !hasUnsavedChanges()) {
        hasUnsavedChanges = true;
    }
}

Programs::~Programs() = default;

void Programs::addProgram() {
    // The number starts at count plus one and increases until the name is free. With 2 programs
    // and "Program 3" kept, the loop tries 3, then picks "Program 4".
    qsizetype number = programs().size() + 1;
    QString name;
    do {
        name = QStringLiteral("Program ") + QString::number(number++);
    } while (isNameTaken(name));
    QList<std::shared_ptr<Program>> list = programs();
    list.append(std::make_shared<Program>(name));
    programs = std::move(list);
}

bool Programs::isNameTaken(const QString& name) const {
    // Kept names count as taken because storedDictionary inserts programs after kept entries, so a
    // program with a kept entry's name would overwrite it.
    if (kept_.contains(name)) {
        return true;
    }
    for (const std::shared_ptr<Program>& program : programs()) {
        if (program->name() == name) {
            return true;
        }
    }
    return false;
}

bool Programs::savePrograms() {
    platform::logging::defaultLog().log(QStringLiteral("saving programs"));
    platform::UserDefaults& store = platform::UserDefaults::standardPrograms();
    // The value is moved aside first, and setValue runs only if that succeeded. On any failure
    // hasUnsavedChanges stays as it was.
    if (!keepAsideWhatIsNotADictionary(store) || !store.setValue(programsKey, storedDictionary())) {
        return false;
    }
    hasUnsavedChanges = false;
    return true;
}

bool Programs::saveProgramsToDisk() {
    if (!savePrograms()) {
        return false;
    }
    // savePrograms has already cleared the flag, so a failed write to disk sets it again.
    if (!platform::UserDefaults::standardPrograms().synchronize()) {
        // Stored in memory only: a failing disk would lose them at exit.
        hasUnsavedChanges = true;
        return false;
    }
    return true;
}

bool Programs::hasChangesNotOnDisk() {
    // A save the store has not written yet (a failing disk) is tried now:
    // if it still fails, the programs are only in memory.
    if (!hasUnsavedChanges() && !platform::UserDefaults::standardPrograms().synchronize()) {
        hasUnsavedChanges = true;
    }
    return hasUnsavedChanges();
}

void Programs::loadPrograms() {
    // What is read is what is stored: nothing unsaved.
    loading_ = true;
    // The guard resets loading_ on every return, including the early return when nothing is found.
    const auto loaded = qScopeGuard([this] { loading_ = false; });
    const platform::logging::Logger& log = platform::logging::defaultLog();
    log.log(QStringLiteral("loading programs"));
    // The list starts from the current programs, so loading appends to them; kept_ is rebuilt from
    // scratch.
    kept_.clear();
    // The stored dictionary is read one program at a time, each program's
    // steps only checked: they are read when they are first needed, so a
    // large store is never held decoded beside its programs.
    QList<std::shared_ptr<Program>> list = programs();
    // Each entry's name and whether it was read, for the log.
    QList<std::pair<QString, bool>> walked;
    platform::UserDefaults& store = platform::UserDefaults::standardPrograms();
    const bool found = store.visitDictionary(
        programsKey, [&](const QString& name, const platform::defaults_file::StoredValue& value) {
            // The entry is kept undecoded so that every save writes it back unchanged.
            if (!value.isArrayOfDictionaries()) {
                // Kept as stored, so that a save does not lose it.
                kept_.insert(name, value);
                walked.append({name, false});
                return;
            }
            list.append(std::make_shared<Program>(name, value));
            walked.append({name, true});
        });
    // Nothing is found, or the value is not a dictionary: programs is not assigned, so no rule
    // runs.
    if (!found) {
        std::cout << "loading programs: not found" << std::endl;
        if (store.contains(programsKey)) {
            log.error(QStringLiteral("loading programs: the stored value is not a dictionary; "
                                     "the next save keeps it aside"));
        }
        return;
    }
    log.log(QStringLiteral("loading programs: found"));
    for (const auto& [name, read] : std::as_const(walked)) {
        if (read) {
            log.log(QStringLiteral("loading programs: appending ") + name);
        } else {
            log.error(QStringLiteral("loading programs: cannot read ") + name +
                      QStringLiteral(", keeping it as stored"));
        }
    }
    // The assignment runs the rule, which watches the loaded programs, while loading_ keeps them
    // from being marked unsaved.
    programs = std::move(list);
}

QVariantMap Programs::keptEntries() const {
    QVariantMap entries;
    for (auto it = kept_.cbegin(); it != kept_.cend(); ++it) {
        // Unlike storedDictionary, this decodes each kept value.
        entries.insert(it.key(), it.value().decoded());
    }
    return entries;
}

QVariantMap Programs::storedDictionary() const {
    QVariantMap dictionary;
    // Kept entries are inserted first, so a program with the same name replaces one. Among
    // programs with the same name, the last one wins.
    for (auto it = kept_.cbegin(); it != kept_.cend(); ++it) {
        dictionary.insert(it.key(), QVariant::fromValue(it.value()));
    }
    for (const std::shared_ptr<Program>& program : programs()) {
        dictionary.insert(program->name(), program->storedForm());
    }
    return dictionary;
}

QVariantMap Programs::programsDictionary() const {
    // Decoded stored form: stepsArray decodes deferred steps without creating Step objects.
    QVariantMap dictionary = keptEntries();
    for (const std::shared_ptr<Program>& program : programs()) {
        dictionary.insert(program->name(), program->stepsArray());
    }
    return dictionary;
}

} // namespace camera

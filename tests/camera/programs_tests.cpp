/*
 * Tests the Programs store: loading the "Programs" dictionary from the programs defaults when it
 * is constructed, keeping aside entries or whole values it cannot read, naming new programs,
 * saving, tracking unsaved changes and turning steps into capture steps. Each test seeds
 * defaults() before it constructs a Programs, because the constructor does the loading and its
 * stdout line and log records are checked right there. The fixture gathers every log message into
 * logs_ after PrivateDefaultsTest's own setup. The helpers build steps in stored form, flatten a
 * Step into a comparable Fields value and find programs by name.
 */
#include "camera/Programs.h"
#include "device/CustomStep.h"
#include "imaging/PrivateDefaults.h"
#include "platform/Log.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QFile>
#include <QSet>

#include <limits>
#include <vector>

using camera::Program;
using camera::Programs;
using camera::Step;
namespace logging = platform::logging;

namespace {

// The defaults key that the tests seed and inspect.
const QString key = QStringLiteral("Programs");

// Builds one step in stored form. Delay is a double and the other numbers are qint64, so a case
// can change a single field's type to check that it falls back to its default.
QVariantMap step(qint64 id, bool isBulb, qint64 shutterSpeed, qint64 iso, qint64 fNumber,
                 double delay) {
    return QVariantMap{{"id", id},
                       {"isBulb", isBulb},
                       {"shutterSpeed", shutterSpeed},
                       {"isoSensitivity", iso},
                       {"fNumber", fNumber},
                       {"delay", delay}};
}

// A plain copy of a Step's six values; the defaulted == compares them member by member, so one
// EXPECT_EQ checks a whole step.
struct Fields {
    qint64 id;
    bool isBulb;
    qint64 shutterSpeed;
    qint64 isoSensitivity;
    qint64 fNumber;
    double delay;
    friend bool operator==(const Fields&, const Fields&) = default;
};

// Calls each Step property to read its current value.
Fields fieldsOf(const Step& s) {
    return {s.id(), s.isBulb(), s.shutterSpeed(), s.isoSensitivity(), s.fNumber(), s.delay()};
}

// Lets googletest print a Fields in failure messages.
void PrintTo(const Fields& f, std::ostream* os) {
    *os << "{id " << f.id << ", bulb " << f.isBulb << ", ss " << f.shutterSpeed << ", iso "
        << f.isoSensitivity << ", f " << f.fNumber << ", delay " << f.delay << "}";
}

// Program names in the store's order.
QStringList namesOf(const Programs& store) {
    QStringList names;
    for (const auto& program : store.programs()) {
        names.append(program->name());
    }
    return names;
}

// Returns the first program with that name, or nullptr if none has it.
std::shared_ptr<Program> programNamed(const Programs& store, const QString& name) {
    for (const auto& program : store.programs()) {
        if (program->name() == name) {
            return program;
        }
    }
    return nullptr;
}

class ProgramsTest : public PrivateDefaultsTest {
protected:
    // The stored programs live in a file of their own.
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standardPrograms(); }
    // Runs the base setup first, then installs a sink that appends each record's message to logs_,
    // keeping the old sink so it can be restored.
    void SetUp() override {
        PrivateDefaultsTest::SetUp();
        previous_ = logging::setSink([this](const logging::Record& r) { logs_.append(r.message); });
    }
    // Restores the old sink, so later code does not log into this fixture's logs_ after it is
    // destroyed.
    void TearDown() override { logging::setSink(previous_); }

    QStringList logs_;

private:
    logging::Sink previous_;
};

} // namespace

// With nothing stored, the store prints one not-found line, logs only "loading programs" and has
// no selection and no camera.
TEST_F(ProgramsTest, AnEmptyStoreStartsEmptyAndNamesNewPrograms) {
    ::testing::internal::CaptureStdout();
    Programs store;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "loading programs: not found\n");
    EXPECT_EQ(logs_, QStringList{"loading programs"});
    EXPECT_TRUE(store.programs().isEmpty());
    EXPECT_EQ(store.selectedProgram(), nullptr);
    EXPECT_EQ(store.camera, nullptr);

    int heard = 0;
    // heard counts change notifications on the programs list; each addProgram sends exactly one.
    store.programs.observe(&store, [&] { ++heard; });
    store.addProgram();
    store.addProgram();
    EXPECT_EQ(heard, 2);
    // New programs are named by count: the first is "Program 1", the second "Program 2".
    EXPECT_EQ(namesOf(store), (QStringList{"Program 1", "Program 2"}));
    EXPECT_EQ(store.selectedProgram(), nullptr);
    EXPECT_FALSE(defaults().contains(key)); // not saved until asked
}

TEST_F(ProgramsTest, AStoredValueThatIsNotADictionaryIsNotFound) {
    // A list is stored where a dictionary is expected.
    defaults().setValue(key, QVariantList{step(1, false, 1, 1, 1, 1.0)});
    ::testing::internal::CaptureStdout();
    Programs store;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "loading programs: not found\n");
    EXPECT_TRUE(store.programs().isEmpty());
    // The reason is logged once, beside the "not found" on stdout.
    EXPECT_EQ(logs_.filter("not a dictionary").size(), 1);
}

// Whatever was stored under "Programs", the first save keeps it beside the
// programs it stores, under a free name; later saves keep nothing more.
TEST_F(ProgramsTest, AStoredValueThatIsNotADictionaryIsKeptAsideByTheFirstSave) {
    // Three values that are not dictionaries: a list, a text and an integer.
    const QVariant values[] = {QVariantList{step(1, false, 1, 1, 1, 1.0)},
                               QStringLiteral("Landscape"), qint64(3)};
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.toString().toStdString());
        // The loop reuses the same defaults, so each pass clears what the previous pass saved.
        defaults().removeObject(key);
        defaults().removeObject("Programs.damaged");
        defaults().removeObject("Programs.damaged-1");
        // A value kept by an earlier save is not replaced either.
        defaults().setValue("Programs.damaged", "kept before");
        defaults().setValue(key, value);
        logs_.clear();
        Programs store;
        store.addProgram();
        ASSERT_TRUE(store.savePrograms());
        const QVariantMap saved{{"Program 1", QVariantList{}}};
        EXPECT_EQ(defaults().objectForKey(key).toMap(), saved);
        // "Programs.damaged" is already taken, so the first free name is "Programs.damaged-1".
        EXPECT_EQ(defaults().objectForKey("Programs.damaged-1"), value);
        EXPECT_EQ(defaults().objectForKey("Programs.damaged"),
                  QVariant(QStringLiteral("kept before")));
        EXPECT_EQ(logs_.filter("kept under Programs.damaged-1").size(), 1);

        // logs_ is not cleared here: after a second save there is still one "kept under" record
        // and no "-2" copy.
        ASSERT_TRUE(store.savePrograms());
        EXPECT_FALSE(defaults().contains("Programs.damaged-2"));
        EXPECT_EQ(logs_.filter("kept under").size(), 1);
    }
}

// A stored dictionary whose members cannot all be read (here a member named
// by a number, between two good ones) is not found, and the first save keeps
// it aside as it is stored, not a readable part of it.
TEST_F(ProgramsTest, AStoredDictionaryThatCannotBeReadToItsEndIsKeptAsideWhole) {
    // A map of three members whose middle key is the integer 2; the stream writer can write keys
    // that a QVariantMap cannot hold.
    QByteArray stored;
    {
        QCborStreamWriter writer(&stored);
        writer.startMap(3);
        writer.append(QStringLiteral("A"));
        QCborValue(QCborArray{QCborMap::fromVariantMap(step(1, false, 1, 1, 1, 1.0))})
            .toCbor(writer);
        writer.append(qint64(2));
        writer.startArray(0);
        writer.endArray();
        writer.append(QStringLiteral("C"));
        writer.startArray(0);
        writer.endArray();
        writer.endMap();
    }
    const QString settings = platform::UserDefaults::standard().filePath();
    const QString path = platform::UserDefaults::programsPath(settings);
    // Reads the whole programs file, or gives empty bytes if it cannot be opened.
    const auto fileBytes = [&path] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is written directly, so the unreadable map reaches it byte for byte; setValue
        // could not produce it.
        file.write(QByteArray("\xa1\x68Programs") + stored); // {"Programs": stored}
    }
    // Pointing the defaults at the same settings path again makes them read the file as at a
    // start.
    platform::UserDefaults::setStandardPath(settings); // read as at a start
    ASSERT_TRUE(defaults().contains(key));

    ::testing::internal::CaptureStdout();
    Programs store;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "loading programs: not found\n");
    EXPECT_TRUE(store.programs().isEmpty());
    store.addProgram();
    ASSERT_TRUE(store.savePrograms());
    EXPECT_EQ(defaults().objectForKey(key).toMap(), (QVariantMap{{"Program 1", QVariantList{}}}));
    EXPECT_EQ(logs_.filter("kept under Programs.damaged").size(), 1);
    ASSERT_TRUE(defaults().synchronize());
    // After a sync the file holds the kept value with exactly the bytes that were written: the
    // whole map, not a re-encoding of the readable "A" and "C".
    EXPECT_TRUE(fileBytes().contains(QByteArray("\x70Programs.damaged") + stored));
}

TEST_F(ProgramsTest, StepFieldsTakeTheirDefaultsWhenMissingOrMistyped) {
    struct Case {
        const char* name;
        QVariantMap stored;
        Fields expected;
    };
    const QVariantMap full = step(7, true, 30, 3, 5, 2.5);
    const auto without = [&](const char* field) {
        QVariantMap m = full;
        m.remove(field);
        return m;
    };
    const auto with = [&](const char* field, QVariant value) {
        QVariantMap m = full;
        m.insert(field, value);
        return m;
    };
    const std::vector<Case> cases{
        {"complete", full, {7, true, 30, 3, 5, 2.5}},
        {"no delay", without("delay"), {7, true, 30, 3, 5, 1.0}},
        {"no isBulb", without("isBulb"), {7, false, 30, 3, 5, 2.5}},
        {"no id", without("id"), {0, true, 30, 3, 5, 2.5}},
        {"empty dictionary", {}, {0, false, 0, 0, 0, 1.0}},
        {"fNumber 2.5", with("fNumber", 2.5), {7, true, 30, 3, 0, 2.5}},
        {"fNumber 6.0", with("fNumber", 6.0), {7, true, 30, 3, 6, 2.5}},
        {"shutterSpeed as text", with("shutterSpeed", "30"), {7, true, 0, 3, 5, 2.5}},
        {"iso as Boolean", with("isoSensitivity", true), {7, true, 30, 0, 5, 2.5}},
        {"id beyond 64 bits", with("id", 1e19), {0, true, 30, 3, 5, 2.5}},
        {"id not finite",
         with("id", std::numeric_limits<double>::infinity()),
         {0, true, 30, 3, 5, 2.5}},
        {"isBulb as text", with("isBulb", "YES"), {7, false, 30, 3, 5, 2.5}},
        {"isBulb as 1", with("isBulb", qint64(1)), {7, true, 30, 3, 5, 2.5}},
        {"isBulb as 2", with("isBulb", qint64(2)), {7, false, 30, 3, 5, 2.5}},
        {"integer delay", with("delay", qint64(3)), {7, true, 30, 3, 5, 3.0}},
        {"delay as text", with("delay", "3"), {7, true, 30, 3, 5, 1.0}},
        {"other keys", with("colour", "red"), {7, true, 30, 3, 5, 2.5}},
    };
    // Programs are named after their cases, so each can be found by name whatever the load order.
    QVariantMap stored;
    for (const Case& c : cases) {
        stored.insert(c.name, QVariantList{c.stored});
    }
    defaults().setValue(key, stored);
    Programs store;
    ASSERT_EQ(store.programs().size(), qsizetype(cases.size()));
    // A field that falls back to its default does not make an entry unreadable, so nothing is kept
    // aside.
    EXPECT_TRUE(store.keptEntries().isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = programNamed(store, c.name);
        ASSERT_TRUE(program);
        ASSERT_EQ(program->steps().size(), 1);
        EXPECT_EQ(fieldsOf(*program->steps()[0]), c.expected);
    }
}

TEST_F(ProgramsTest, SavedProgramsLoadBackAsTheyWere) {
    {
        Programs store;
        store.addProgram(); // Program 1: no steps
        store.addProgram(); // Program 2
        // Programs are listed in the order they were added, so index 1 is "Program 2".
        auto second = store.programs()[1];
        // addStep takes shutter speed, ISO, f-number and delay; the id comes from the count (1,
        // then 2) and bulb starts false.
        second->addStep(12, 4, 6, 1.0);
        second->addStep(13, 5, 7, 1.0);
        second->steps()[1]->isBulb = true;
        second->steps()[1]->shutterSpeed = 3600;
        EXPECT_TRUE(store.savePrograms());
        EXPECT_TRUE(logs_.contains("saving programs"));
    }
    // Saved form: name to list of step dictionaries; a program with no steps is saved as an empty
    // list.
    EXPECT_EQ(defaults().objectForKey(key).toMap(),
              (QVariantMap{{"Program 1", QVariantList{}},
                           {"Program 2", QVariantList{step(1, false, 12, 4, 6, 1.0),
                                                      step(2, true, 3600, 5, 7, 1.0)}}}));

    logs_.clear();
    Programs reloaded;
    // Loading logs its start and "found" first, then one "appending" record per program.
    EXPECT_EQ(logs_.mid(0, 2), (QStringList{"loading programs", "loading programs: found"}));
    EXPECT_TRUE(logs_.contains("loading programs: appending Program 2"));
    const auto empty = programNamed(reloaded, "Program 1");
    const auto second = programNamed(reloaded, "Program 2");
    ASSERT_TRUE(empty && second);
    EXPECT_TRUE(empty->steps().isEmpty());
    ASSERT_EQ(second->steps().size(), 2);
    EXPECT_EQ(fieldsOf(*second->steps()[0]), (Fields{1, false, 12, 4, 6, 1.0}));
    EXPECT_EQ(fieldsOf(*second->steps()[1]), (Fields{2, true, 3600, 5, 7, 1.0}));
    EXPECT_EQ(reloaded.selectedProgram(), nullptr);
}

// The same two stored programs loaded twice give four distinct ids.
TEST_F(ProgramsTest, EachLoadGivesNewIds) {
    defaults().setValue(key, QVariantMap{{"A", QVariantList{}}, {"B", QVariantList{}}});
    Programs first;
    Programs second;
    QSet<QUuid> ids;
    for (const Programs* store : {&first, &second}) {
        for (const auto& program : store->programs()) {
            ids.insert(program->id());
        }
    }
    EXPECT_EQ(ids.size(), 4);
    // Program equality follows identity: equal names and steps from different loads are not equal,
    // while a program equals itself.
    EXPECT_FALSE(*first.programs()[0] == *second.programs()[0]);
    EXPECT_TRUE(*first.programs()[0] == *first.programs()[0]);
}

TEST_F(ProgramsTest, OfProgramsSharingANameTheLastIsStored) {
    Programs store;
    auto a = std::make_shared<Program>("Program 2");
    a->addStep(1, 1, 1, 1.0);
    auto b = std::make_shared<Program>("Program 2");
    b->addStep(2, 2, 2, 1.0);
    b->addStep(3, 3, 3, 1.0);
    // Two programs share a name; in the dictionary the later one, b, replaces a.
    store.programs = {a, b};
    EXPECT_EQ(store.programsDictionary(),
              (QVariantMap{{"Program 2", QVariantList{step(1, false, 2, 2, 2, 1.0),
                                                      step(2, false, 3, 3, 3, 1.0)}}}));
}

// An entry that cannot be read whole is kept as it was stored: it is not
// listed, every save writes it back unchanged, and its name stays taken.
TEST_F(ProgramsTest, EntriesThatCannotBeReadWholeAreKeptAsStored) {
    // A list whose middle element is not a step dictionary, so the entry cannot be read whole.
    const QVariantList damaged{step(1, false, 4, 4, 4, 1.0), "not a step",
                               step(3, false, 6, 6, 6, 1.0)};
    // Three unreadable entries (an integer, a broken list, a map in place of a list) and one good
    // one.
    const QVariantMap stored{
        {"Program 1", qint64(5)},
        {"Program 2", damaged},
        {"Program 3", QVariantMap{{"id", qint64(1)}}},
        {"Landscape", QVariantList{step(1, false, 2, 2, 2, 1.0)}},
    };
    defaults().setValue(key, stored);
    Programs store;
    EXPECT_EQ(namesOf(store), QStringList{"Landscape"});
    EXPECT_EQ(store.keptEntries(), (QVariantMap{{"Program 1", qint64(5)},
                                                {"Program 2", damaged},
                                                {"Program 3", QVariantMap{{"id", qint64(1)}}}}));
    // Each unreadable entry is logged once.
    EXPECT_EQ(logs_.filter("cannot read").size(), 3);

    // count 1 + 1 = 2, taken; 3, taken; 4 is free.
    store.addProgram();
    EXPECT_EQ(namesOf(store), (QStringList{"Landscape", "Program 4"}));
    store.programs()[1]->addStep(9, 9, 9, 1.0);
    ASSERT_TRUE(store.savePrograms());

    // The save writes the kept entries back unchanged beside the new "Program 4".
    QVariantMap expected = stored;
    expected.insert("Program 4", QVariantList{step(1, false, 9, 9, 9, 1.0)});
    EXPECT_EQ(defaults().objectForKey(key).toMap(), expected);
    // And again after a restart.
    Programs restarted;
    // A fresh store loads the same entries, keeps them aside again and saves the same dictionary.
    ASSERT_TRUE(restarted.savePrograms());
    EXPECT_EQ(defaults().objectForKey(key).toMap(), expected);
}

// A new program never takes the name of a loaded one, so a save cannot
// replace that program's steps.
TEST_F(ProgramsTest, ANewProgramDoesNotTakeALoadedProgramsName) {
    const QVariantList thirdSteps{step(1, false, 7, 7, 7, 1.0)};
    // "Program 3" is loaded with one step; "Program 2" is free, but counting skips past it.
    defaults().setValue(key, QVariantMap{{"Program 1", QVariantList{}}, {"Program 3", thirdSteps}});
    Programs store;
    store.addProgram(); // 2 + 1 = 3 is taken
    store.addProgram(); // 3 + 1 = 4 is now taken too
    // mid(2) skips the two loaded programs.
    EXPECT_EQ(namesOf(store).mid(2), (QStringList{"Program 4", "Program 5"}));
    ASSERT_TRUE(store.savePrograms());
    // The loaded "Program 3" keeps its one step after the save.
    EXPECT_EQ(defaults().objectForKey(key).toMap().value("Program 3").toList(), thirdSteps);
}

TEST_F(ProgramsTest, NewStepsAreNumberedByCount) {
    // Stored ids 7, 7 and 9 are kept as they are, duplicates included.
    defaults().setValue(key, QVariantMap{{"P", QVariantList{step(7, false, 1, 1, 1, 1.0),
                                                            step(7, false, 2, 2, 2, 1.0),
                                                            step(9, false, 3, 3, 3, 1.0)}}});
    Programs store;
    auto program = store.programs()[0];
    EXPECT_EQ(program->steps()[0]->id(), 7); // loaded ids are kept
    int heard = 0;
    // Adding a step sends one notification on that program's steps.
    program->steps.observe(&store, [&] { ++heard; });
    program->addStep(15, 6, 8, 1.0);
    EXPECT_EQ(heard, 1);
    ASSERT_EQ(program->steps().size(), 4);
    // The new step's id is the step count plus one (3 + 1 = 4), not the highest id plus one (10).
    EXPECT_EQ(fieldsOf(*program->steps()[3]), (Fields{4, false, 15, 6, 8, 1.0}));
}

TEST_F(ProgramsTest, CaptureStepsFollowTheStepsInOrder) {
    Program program("P");
    program.addStep(12, 4, 6, 2.0);
    program.addStep(13, 5, 7, 3.0);
    program.steps()[1]->isBulb = true;
    program.steps()[1]->shutterSpeed = 30;
    // Setting the id after the step was added still changes the index of its capture step.
    program.steps()[0]->id = 9;

    // Each step becomes one cli::CustomStep in the same order, with the step's current id as its
    // index.
    const camera::CustomSteps result = program.customSteps();
    ASSERT_TRUE(result.ok());
    ASSERT_EQ(result.steps.size(), 2u);
    const auto* first = qobject_cast<const cli::CustomStep*>(result.steps[0].get());
    const auto* second = qobject_cast<const cli::CustomStep*>(result.steps[1].get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->index(), 9);
    EXPECT_FALSE(first->isBulb());
    EXPECT_EQ(first->shutterSpeed(), 12);
    EXPECT_EQ(first->iso(), 4);
    EXPECT_EQ(first->fNumber(), 6);
    EXPECT_EQ(second->index(), 2);
    EXPECT_TRUE(second->isBulb());
    EXPECT_EQ(second->shutterSpeed(), 30);
    EXPECT_FALSE(second->property("delay").isValid()); // the delay is not carried

    // An empty program converts successfully to no capture steps.
    EXPECT_TRUE(Program("empty").customSteps().ok());
    EXPECT_TRUE(Program("empty").customSteps().steps.empty());
}

// A value outside 32 bits refuses the whole capture and names the step; it is
// never narrowed.
TEST_F(ProgramsTest, CaptureStepsRefuseValuesOutside32Bits) {
    constexpr qint64 max = std::numeric_limits<std::int32_t>::max();
    constexpr qint64 min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* field;
        qint64 value;
    };
    // Each case puts one field of the third step outside 32 bits: just above the maximum, 2^32,
    // just below the minimum, and -2^40.
    for (const Case& c : {Case{"id", max + 1}, Case{"shutterSpeed", qint64(1) << 32},
                          Case{"isoSensitivity", min - 1}, Case{"fNumber", -(qint64(1) << 40)}}) {
        SCOPED_TRACE(c.field);
        Program program("P");
        program.addStep(1, 1, 1, 1.0);
        program.addStep(max, min, max, 1.0); // the limits themselves fit
        program.addStep(1, 1, 1, 1.0);
        Step& bad = *program.steps()[2];
        // The bad step's id is 3, which the report must give back, except in the id case, which
        // overwrites it.
        bad.id = 3;
        const QString field = QString::fromLatin1(c.field);
        if (field == "id") {
            bad.id = c.value;
        } else if (field == "shutterSpeed") {
            // The shutter value is checked with bulb turned on.
            bad.isBulb = true;
            bad.shutterSpeed = c.value;
        } else if (field == "isoSensitivity") {
            bad.isoSensitivity = c.value;
        } else {
            bad.fNumber = c.value;
        }
        const camera::CustomSteps result = program.customSteps();
        // One bad field refuses the whole conversion: no capture steps at all, not two good ones.
        EXPECT_FALSE(result.ok());
        EXPECT_TRUE(result.steps.empty());
        ASSERT_TRUE(result.outOfRange.has_value());
        // The position is the zero-based index in the list (the third step is 2), apart from the
        // step's id.
        EXPECT_EQ(result.outOfRangePosition, 2);
        EXPECT_EQ(result.outOfRange->field, field);
        EXPECT_EQ(result.outOfRange->value, c.value);
        EXPECT_EQ(result.outOfRange->stepId, bad.id());
        // The bad step gives no capture step on its own, while the step at the limits still gives
        // one.
        EXPECT_EQ(bad.customStep(), nullptr);
        EXPECT_NE(program.steps()[1]->customStep(), nullptr);
    }
}

// A store of many programs is kept packed by the settings store and read
// one program at a time: the same programs, the same kept entries, the same
// saved form.
TEST_F(ProgramsTest, ALargeStoreLoadsAndSavesLikeASmallOne) {
    // 150 programs of 40 steps each; names are padded to three digits, P000 to P149, so text order
    // matches number order.
    QVariantMap stored;
    for (int p = 0; p < 150; ++p) {
        QVariantList steps;
        for (int s = 0; s < 40; ++s) {
            // Step s of program p has id s+1, bulb on every fifth step, shutter s, ISO p, f-number
            // 2s, delay 0.5; for P007 step index 5 this is {6, true, 5, 7, 10, 0.5}.
            steps.append(step(s + 1, s % 5 == 0, s, p, s * 2, 0.5));
        }
        stored.insert(QStringLiteral("P%1").arg(p, 3, 10, QLatin1Char('0')), steps);
    }
    // One unreadable entry among the good ones.
    stored.insert("Broken", qint64(42));
    defaults().setValue(key, stored);
    // Read again from the file, as at a start.
    platform::UserDefaults::setStandardPath(platform::UserDefaults::standard().filePath());

    logs_.clear();
    Programs store;
    ASSERT_EQ(store.programs().size(), 150);
    const auto program = programNamed(store, "P007");
    ASSERT_TRUE(program);
    ASSERT_EQ(program->steps().size(), 40);
    EXPECT_EQ(fieldsOf(*program->steps()[5]), (Fields{6, true, 5, 7, 10, 0.5}));
    EXPECT_EQ(store.keptEntries(), (QVariantMap{{"Broken", qint64(42)}}));
    // "Broken" sorts before every "P…" name, so its record comes right after "found".
    EXPECT_EQ(logs_.mid(0, 3), (QStringList{"loading programs", "loading programs: found",
                                            "loading programs: cannot read Broken, keeping it "
                                            "as stored"}));
    EXPECT_EQ(logs_.filter("appending").size(), 150);

    ASSERT_TRUE(store.savePrograms());
    // Saving gives back exactly the stored dictionary, "Broken" included.
    EXPECT_EQ(defaults().dictionaryForKey(key), stored);
    ASSERT_TRUE(defaults().synchronize());
    // After a sync and a fresh read from the file, the dictionary is still the same.
    platform::UserDefaults::setStandardPath(platform::UserDefaults::standard().filePath());
    EXPECT_EQ(defaults().dictionaryForKey(key), stored);
}

// What the store holds differs from what was loaded or saved after every
// kind of edit, also of a loaded program whose steps were not read yet; a
// save makes them one again, a selection is no edit.
TEST_F(ProgramsTest, UnsavedChangesFollowEveryEditUntilASave) {
    defaults().setValue(key, QVariantMap{{"Loaded", QVariantList{step(1, false, 1, 1, 1, 1.0),
                                                                 step(2, false, 2, 2, 2, 1.0)}}});
    ::testing::internal::CaptureStdout();
    Programs store;
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(store.hasUnsavedChanges());
    const std::shared_ptr<Program> loaded = programNamed(store, "Loaded");
    ASSERT_NE(loaded, nullptr);
    // Selecting a program is not an edit.
    store.selectedProgram = loaded;
    EXPECT_FALSE(store.hasUnsavedChanges());

    // Each edit is followed by a save that makes the store clean again, so every edit is checked
    // on its own.
    const std::vector<std::pair<const char*, std::function<void()>>> edits = {
        {"a program added", [&] { store.addProgram(); }},
        {"a step added", [&] { loaded->addStep(3, 3, 3, 1.0); }},
        {"bulb", [&] { loaded->steps().at(0)->isBulb = true; }},
        {"bulb seconds", [&] { loaded->steps().at(0)->shutterSpeed = 30; }},
        {"ISO", [&] { loaded->steps().at(1)->isoSensitivity = 4; }},
        {"aperture", [&] { loaded->steps().at(1)->fNumber = 4; }},
        {"a step of a new program", [&] { store.programs().back()->addStep(1, 1, 1, 1.0); }},
    };
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        edit();
        EXPECT_TRUE(store.hasUnsavedChanges());
        ASSERT_TRUE(store.savePrograms());
        EXPECT_FALSE(store.hasUnsavedChanges());
    }
    // Writing to disk also leaves the store clean.
    ASSERT_TRUE(store.saveProgramsToDisk());
    EXPECT_FALSE(store.hasUnsavedChanges());

    // A step of a program loaded again, its steps first read by the edit.
    ::testing::internal::CaptureStdout();
    Programs again;
    ::testing::internal::GetCapturedStdout();
    const std::shared_ptr<Program> reloaded = programNamed(again, "Loaded");
    ASSERT_NE(reloaded, nullptr);
    EXPECT_FALSE(again.hasUnsavedChanges());
    // The third step is the one the "a step added" edit added and saved; changing it on a fresh
    // load is itself an unsaved change.
    reloaded->steps().at(2)->fNumber = 9;
    EXPECT_TRUE(again.hasUnsavedChanges());
}

/*
 * Converts RAW adjustments between the live RAWAdjustmentObj list and the stored JSON record text,
 * and saves that text into the image's asset history. encodeAdjustments builds the text by hand,
 * one object per adjustment with its members in a fixed order, and refuses numbers that are not
 * finite. decodeAdjustments parses with QJsonDocument and requires all ten members by name, each
 * with the right JSON type. The controller's isChanging rule hands each transition to
 * history::followChanging with saveRawAdjustment as the save step. That step encodes the editable
 * adjustments and appends the record through history::writeToHistory and appendCapped.
 */
#include "imaging/RAWAdjustmentsController.h"

#include "imaging/AdjustmentHistory.h"
#include "imaging/ImageObj.h"
#include "imaging/ImageProvider.h"
#include "imaging/library/StoredObjects.h"
#include "platform/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <utility>

namespace imaging {
namespace {

// Only adjustments whose type is one of these three strings reach the record; the rest stay in
// `adjustments` but are never saved.
const QStringList editableTypes = {QStringLiteral("CIAttributeTypeScalar"),
                                   QStringLiteral("CIAttributeTypeInteger"),
                                   QStringLiteral("CIAttributeTypeBool")};

// A JSON string literal.
QString jsonString(const QString& text) {
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QStringLiteral("\\\"");
            break;
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\b':
            out += QStringLiteral("\\b");
            break;
        case '\f':
            out += QStringLiteral("\\f");
            break;
        default:
            if (c.unicode() < 0x20) {
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            } else {
                out += c;
            }
        }
    }
    return out + QLatin1Char('"');
}

// The shortest text that reads back as the same double (independent of any
// locale).
QString jsonNumber(double value) {
    // QString::number ignores the user's locale, so the decimal point is always a dot; 0.5 gives
    // "0.5" and 100 gives "100".
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

struct Member {
    const char* name;
    QString text;
};

// A number member, or the reason it cannot be written.
bool addNumber(QList<Member>& members, const char* name, double value, const QString& id,
               QString* error) {
    // NaN and the infinities have no JSON form. Here jsonNumber is only used to show the bad value
    // in the message.
    if (!std::isfinite(value)) {
        *error = QStringLiteral("%1 of adjustment \"%2\" is not a finite number (%3)")
                     .arg(QLatin1String(name), id, jsonNumber(value));
        return false;
    }
    members.append({name, jsonNumber(value)});
    return true;
}

// One adjustment as a JSON object at two levels of indentation, or none with
// the reason.
std::optional<QString> encodeOne(const StructAdjustment& a, QString* error) {
    // Collecting preformatted text keeps the member order of StructAdjustment: four strings, five
    // numbers, then boolValue. A QJsonObject would write its keys sorted by name.
    QList<Member> members{{"id", jsonString(a.id)},
                          {"key", jsonString(a.key)},
                          {"name", jsonString(a.name)},
                          {"type", jsonString(a.type)}};
    // Short-circuits on the first bad number, so *error names only that member. For example, an
    // infinite maxValue reports maxValue, and the three numbers after it are never checked.
    if (!addNumber(members, "minValue", a.minValue, a.id, error) ||
        !addNumber(members, "maxValue", a.maxValue, a.id, error) ||
        !addNumber(members, "defaultValue", a.defaultValue, a.id, error) ||
        !addNumber(members, "originalValue", a.originalValue, a.id, error) ||
        !addNumber(members, "setValue", a.setValue, a.id, error)) {
        return std::nullopt;
    }
    members.append({"boolValue", a.boolValue ? QStringLiteral("true") : QStringLiteral("false")});
    QStringList lines;
    for (const Member& member : members) {
        lines.append(
            QStringLiteral("    \"%1\" : %2").arg(QLatin1String(member.name), member.text));
    }
    // Gives "  {", then lines like `    "id" : "x"` joined by ",\n", then "  }", so each object
    // sits two spaces in and each member four spaces in.
    return QStringLiteral("  {\n") + lines.join(QStringLiteral(",\n")) + QStringLiteral("\n  }");
}

// A required member of one type, or none.
std::optional<QJsonValue> member(const QJsonObject& object, const char* name,
                                 QJsonValue::Type type) {
    // A missing key reads as Undefined, which fails every type test, so a missing member and a
    // mistyped one are rejected alike; a number stored as a string fails too.
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.type() != type) {
        return std::nullopt;
    }
    return value;
}

// Returns none when the element is not an object or when any of the ten members is missing or
// mistyped; extra members are ignored.
std::optional<StructAdjustment> decodeOne(const QJsonValue& element) {
    if (!element.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = element.toObject();
    StructAdjustment a;
    const std::pair<const char*, QString*> texts[] = {
        {"id", &a.id}, {"key", &a.key}, {"name", &a.name}, {"type", &a.type}};
    // Fields are filled through pointers into the local `a`, so a failure halfway simply discards
    // the partly filled value.
    for (const auto& [name, field] : texts) {
        const auto value = member(object, name, QJsonValue::String);
        if (!value) {
            return std::nullopt;
        }
        *field = value->toString();
    }
    const std::pair<const char*, double*> numbers[] = {{"minValue", &a.minValue},
                                                       {"maxValue", &a.maxValue},
                                                       {"defaultValue", &a.defaultValue},
                                                       {"originalValue", &a.originalValue},
                                                       {"setValue", &a.setValue}};
    for (const auto& [name, field] : numbers) {
        // Every JSON number arrives as Double, even one written as an integer, so "100" reads back
        // as 100.0.
        const auto value = member(object, name, QJsonValue::Double);
        if (!value) {
            return std::nullopt;
        }
        *field = value->toDouble();
    }
    const auto flag = member(object, "boolValue", QJsonValue::Bool);
    if (!flag) {
        return std::nullopt;
    }
    a.boolValue = flag->toBool();
    return a;
}

} // namespace

RAWAdjustmentObj::RAWAdjustmentObj(QString id, QString key, QString name, QString type,
                                   double minValue, double maxValue, double defaultValue,
                                   double originalValue, double setValue, bool boolValue,
                                   std::weak_ptr<AdjustmentDelegate> delegate)
    : id(std::move(id)), key(std::move(key)), name(std::move(name)), type(std::move(type)),
      minValue(minValue), maxValue(maxValue), defaultValue(defaultValue),
      originalValue(originalValue), delegate(std::move(delegate)), setValue(setValue),
      boolValue(boolValue) {
    // Runs after each write of setValue or boolValue and inverts the delegate's flag. Once the
    // delegate has expired, lock() yields null and the write signals nothing.
    const auto signalChange = [this](const auto&) {
        if (const std::shared_ptr<AdjustmentDelegate> target = this->delegate.lock()) {
            target->setDelegateValue(!target->delegateValue());
        }
    };
    this->setValue.setRule(signalChange);
    this->boolValue.setRule(signalChange);
}

QString encodeAdjustments(const QList<StructAdjustment>& adjustments) {
    // An empty list gives "[\n\n]", a blank line between the brackets, which still parses as an
    // empty array.
    if (adjustments.isEmpty()) {
        return QStringLiteral("[\n\n]");
    }
    QStringList objects;
    for (const StructAdjustment& adjustment : adjustments) {
        QString error;
        const std::optional<QString> object = encodeOne(adjustment, &error);
        // One failing adjustment empties the whole result; a partial array is never returned.
        if (!object) {
            platform::logging::defaultLog().log(
                QStringLiteral("Error encoding adjustments: %1").arg(error));
            return QString();
        }
        objects.append(*object);
    }
    return QStringLiteral("[\n") + objects.join(QStringLiteral(",\n")) + QStringLiteral("\n]");
}

std::optional<QList<StructAdjustment>> decodeAdjustments(const QString& text) {
    // Logs at error level and returns nullopt, which converts to the empty optional list at each
    // return.
    const auto fail = [](const QString& reason) {
        platform::logging::defaultLog().error(
            QStringLiteral("Error decoding adjustments: %1").arg(reason));
        return std::nullopt;
    };
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return fail(parseError.errorString());
    }
    if (!document.isArray()) {
        return fail(QStringLiteral("the record is not an array"));
    }
    QList<StructAdjustment> result;
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        const std::optional<StructAdjustment> adjustment = decodeOne(array.at(i));
        if (!adjustment) {
            // One bad element rejects the whole record. The index is zero-based, so the third
            // element is reported as "adjustment 2".
            return fail(QStringLiteral("adjustment %1 lacks one of the ten members").arg(i));
        }
        result.append(*adjustment);
    }
    return result;
}

RAWAdjustmentsController::RAWAdjustmentsController() {
    // The rule receives the previous value. followChanging gets the image model (null once it is
    // destroyed), the new and old flags, `value` and saveRawAdjustment as the save step.
    isChanging.setRule([this](const bool& wasChanging) {
        history::followChanging(delegate.data(), &ImageProvider::isRawAdjustmentChanging,
                                isChanging(), wasChanging, value, [this] { saveRawAdjustment(); });
    });
}

RAWAdjustmentsController::~RAWAdjustmentsController() = default;

QList<std::shared_ptr<RAWAdjustmentObj>> RAWAdjustmentsController::editableAdjustments() const {
    QList<std::shared_ptr<RAWAdjustmentObj>> editable;
    for (const std::shared_ptr<RAWAdjustmentObj>& adjustment : adjustments()) {
        // Null entries are skipped as well as other types, and the order of `adjustments` is kept.
        if (adjustment && editableTypes.contains(adjustment->type)) {
            editable.append(adjustment);
        }
    }
    return editable;
}

QList<StructAdjustment> RAWAdjustmentsController::structAdjustments() const {
    QList<StructAdjustment> result;
    for (const std::shared_ptr<RAWAdjustmentObj>& a : editableAdjustments()) {
        // The fixed fields are copied as they are, while setValue() and boolValue() read the
        // current published values.
        result.append(StructAdjustment{a->id, a->key, a->name, a->type, a->minValue, a->maxValue,
                                       a->defaultValue, a->originalValue, a->setValue(),
                                       a->boolValue()});
    }
    return result;
}

void RAWAdjustmentsController::saveRawAdjustment() {
    // Without an asset, nothing is written and the image is not marked as adjusted.
    const std::shared_ptr<library::Asset> asset = history::assetOfImage(delegate.data());
    if (!asset) {
        platform::logging::defaultLog().error(QStringLiteral("Error saving raw adjustment"));
        return;
    }
    auto record = std::make_shared<library::RawAdjustment>();
    record->adjustments = encodeAdjustments(structAdjustments());
    record->asset = asset;
    writeRawAdjustment(record, asset);
    // The image model may be gone by now. hasAdjustments is set once writeRawAdjustment returns,
    // and that call reports no outcome.
    if (delegate && delegate->imageObj) {
        delegate->imageObj->hasAdjustments = true;
    }
}

void RAWAdjustmentsController::writeRawAdjustment(
    const std::shared_ptr<library::RawAdjustment>& record,
    const std::shared_ptr<library::Asset>& asset) {
    // The append runs inside the write that writeToHistory provides; the last argument is its
    // failure message.
    history::writeToHistory(
        asset, [&](library::Database& database) { appendRawAdjustment(asset, record, database); },
        QStringLiteral("Error saving raw adjustment"));
}

void RAWAdjustmentsController::appendRawAdjustment(
    const std::shared_ptr<library::Asset>& asset,
    const std::shared_ptr<library::RawAdjustment>& record, library::Database& database) {
    history::appendCapped(asset->rawAdjustments, record, database);
}

} // namespace imaging

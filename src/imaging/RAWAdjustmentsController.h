// The RAW development adjustments of the image one image model shows: one
// RAWAdjustmentObj per adjustable parameter (a number on a range or a
// switch). The controller tells the image model while an adjustment is
// being changed, flips `value` after each change and, when a change ends,
// saves the editable adjustments as a new RawAdjustment record of the
// image's Asset: JSON text, an array of StructAdjustment objects.
//
// Main thread: isChanging, and with it the whole save, is written there.
#pragma once

#include "imaging/Filters.h"
#include "platform/Published.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

namespace library {
class Asset;
class Database;
class RawAdjustment;
} // namespace library

namespace imaging {

class ImageProvider;

// What an adjustment signals a change to: a flag it inverts after each new
// value.
class AdjustmentDelegate {
public:
    virtual ~AdjustmentDelegate() = default;
    virtual bool delegateValue() const = 0;
    virtual void setDelegateValue(bool value) = 0;
};

// One RAW adjustment. Every write of setValue or boolValue, equal or not,
// inverts its delegate's value afterwards.
class RAWAdjustmentObj : public QObject {
    Q_OBJECT

public:
    RAWAdjustmentObj(QString id, QString key, QString name, QString type, double minValue,
                     double maxValue, double defaultValue, double originalValue, double setValue,
                     bool boolValue, std::weak_ptr<AdjustmentDelegate> delegate = {});

    const QString id;
    const QString key;
    const QString name;
    // The parameter's attribute type, e.g. "CIAttributeTypeScalar".
    const QString type;
    const double minValue;
    const double maxValue;
    const double defaultValue;
    double originalValue;
    // Held weakly: the controller that is usually the delegate holds its
    // adjustments itself.
    std::weak_ptr<AdjustmentDelegate> delegate;
    platform::Published<double> setValue;
    platform::Published<bool> boolValue;
    platform::Published<bool> isChanging{false};
};

// The stored form of one adjustment.
struct StructAdjustment {
    QString id;
    QString key;
    QString name;
    QString type;
    double minValue = 0;
    double maxValue = 0;
    double defaultValue = 0;
    double originalValue = 0;
    double setValue = 0;
    bool boolValue = false;

    friend bool operator==(const StructAdjustment&, const StructAdjustment&) = default;
};

// The record text: pretty-printed UTF-8 JSON, an array with one object per
// adjustment, its ten members in the order of StructAdjustment. A value that
// is not a finite number cannot be encoded: "Error encoding adjustments: %s"
// is logged (default level) and the text is empty.
QString encodeAdjustments(const QList<StructAdjustment>& adjustments);
// Reads a record text back, matching the members by name and requiring all
// ten; none (with "Error decoding adjustments: %s" logged) for text that is
// not such an array.
std::optional<QList<StructAdjustment>> decodeAdjustments(const QString& text);

class RAWAdjustmentsController : public QObject, public AdjustmentDelegate {
    Q_OBJECT

public:
    RAWAdjustmentsController();
    ~RAWAdjustmentsController() override;

    // The image model that owns the controller (it sets itself).
    QPointer<ImageProvider> delegate;
    // The adjustments of the current image, in display order.
    platform::Published<QList<std::shared_ptr<RAWAdjustmentObj>>> adjustments;
    // Every write runs the change rule (see the file comment).
    platform::Published<bool> isChanging{false};
    // Flipped at the end of each change and by the adjustments' signals.
    platform::Published<bool> value{false};
    // The image's file, its RAW filter, that filter unedited, and the view
    // that shows it.
    std::optional<QUrl> url;
    std::shared_ptr<const Filter> rawFilter;
    std::shared_ptr<const Filter> originalRawFilter;
    QPointer<QWidget> imageView;

    // The adjustments of a number, integer or switch type, in order.
    QList<std::shared_ptr<RAWAdjustmentObj>> editableAdjustments() const;
    // The editable adjustments with their current values.
    QList<StructAdjustment> structAdjustments() const;

    // Stores the editable adjustments as a new RawAdjustment of the image's
    // Asset and marks the image as adjusted. Failures log "Error saving raw
    // adjustment" (after "Realm is nil!" when the database cannot be
    // opened); a failed write also beeps.
    void saveRawAdjustment();
    // appendRawAdjustment in a write transaction of the asset's database;
    // nothing when the asset is not stored.
    static void writeRawAdjustment(const std::shared_ptr<library::RawAdjustment>& record,
                                   const std::shared_ptr<library::Asset>& asset);
    // Appends to the asset's history and deletes the oldest record once it
    // holds more than 100. Inside a write transaction of `database`.
    static void appendRawAdjustment(const std::shared_ptr<library::Asset>& asset,
                                    const std::shared_ptr<library::RawAdjustment>& record,
                                    library::Database& database);

    // AdjustmentDelegate: the published `value`.
    bool delegateValue() const override { return value(); }
    void setDelegateValue(bool newValue) override { value = newValue; }
};

} // namespace imaging

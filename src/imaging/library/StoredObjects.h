// The stored object classes of the asset library. Every class has
// BaseObject's `_id`, `tstamp` and `isHidden` besides its own properties,
// listed here in declaration order with the defaults of a new object.
#pragma once

#include "imaging/library/BaseObject.h"

#include <vector>

namespace library {

// Declared ahead because Asset's lists and linking objects name these classes before their
// definitions.
class Adjustment;
class RawAdjustment;
class Taxonomy;

// One image file with its metadata and its adjustment histories.
class Asset : public BaseObject {
public:
    static constexpr char typeName[] = "Asset";
    // Defined out of line by the macro in StoredObjects.cpp; a new stored class needs its own
    // macro line there and an entry in storedClasses().
    Asset();
    ~Asset() override;
    const ObjectSchema& objectSchema() const override;

    // The second argument is the property's stored name, text that other declarations can name, as
    // Asset::taxonomies names Taxonomy's "assets".
    Persisted<QString> filename{this, "filename"};
    Persisted<QString> directory{this, "directory"};
    Persisted<QString> type{this, "type"};
    Persisted<bool> isClone{this, "isClone"};
    // These dates may hold no value, unlike the required dates of Adjustment and RawAdjustment.
    Persisted<std::optional<QDateTime>> date{this, "date"};
    Persisted<std::optional<QDateTime>> importDate{this, "importDate"};
    Persisted<bool> isDeleted{this, "isDeleted"};
    Persisted<std::optional<QDateTime>> deletedDate{this, "deletedDate"};
    Persisted<qint64> rating{this, "rating"};
    Persisted<QString> keywords{this, "keywords"};
    Persisted<QString> tags{this, "tags"};
    Persisted<QString> subject{this, "subject"};
    Persisted<QString> event{this, "event"};
    Persisted<QString> location{this, "location"};
    Persisted<QString> comments{this, "comments"};
    Persisted<QString> project{this, "project"};
    Persisted<QString> category{this, "category"};
    Persisted<QString> subcategory{this, "subcategory"};
    Persisted<QString> name{this, "name"};
    Persisted<QString> format{this, "format"};
    Persisted<qint64> imageWidth{this, "imageWidth"};
    Persisted<qint64> imageHeight{this, "imageHeight"};
    Persisted<double> iso{this, "iso"};
    Persisted<double> exposure{this, "exposure"};
    Persisted<double> aperture{this, "aperture"};
    Persisted<double> exposureCompensation{this, "exposureCompensation"};
    Persisted<bool> flash{this, "flash"};
    Persisted<QString> whiteBalance{this, "whiteBalance"};
    Persisted<qint64> focalLength{this, "focalLength"};
    Persisted<QString> cameraMake{this, "cameraMake"};
    Persisted<QString> cameraModel{this, "cameraModel"};
    Persisted<QString> cameraSoftware{this, "cameraSoftware"};
    Persisted<QString> lensMake{this, "lensMake"};
    Persisted<QString> lensModel{this, "lensModel"};
    List<Adjustment> adjustments{this, "adjustments"};
    List<RawAdjustment> rawAdjustments{this, "rawAdjustments"};
    // The taxonomies whose `assets` list holds this asset.
    LinkingObjects<Taxonomy> taxonomies{this, "taxonomies", "assets"};
};

// One saved set of standard tonal adjustments and a crop rectangle.
class Adjustment : public BaseObject {
public:
    static constexpr char typeName[] = "Adjustment";
    Adjustment();
    ~Adjustment() override;
    const ObjectSchema& objectSchema() const override;

    // Stored apart from Asset::adjustments; nothing in these classes keeps the link and the list
    // in step.
    Link<Asset> asset{this, "asset"};
    // The default is evaluated at each construction, so every new adjustment is stamped with the
    // current UTC time.
    Persisted<QDateTime> date{this, "date", QDateTime::currentDateTimeUtc()};
    Persisted<QString> comment{this, "comment"};
    Persisted<double> brilliance{this, "brilliance"};
    Persisted<double> exposure{this, "exposure"};
    Persisted<double> highlights{this, "highlights"};
    Persisted<double> shadows{this, "shadows"};
    Persisted<double> shadowRadius{this, "shadowRadius"};
    Persisted<double> brightness{this, "brightness"};
    Persisted<double> contrast{this, "contrast"};
    Persisted<double> blackPoint{this, "blackPoint"};
    Persisted<double> saturation{this, "saturation"};
    Persisted<double> vibrance{this, "vibrance"};
    Persisted<double> cast{this, "cast"};
    Persisted<double> intensity{this, "intensity"};
    Persisted<double> neutrals{this, "neutrals"};
    Persisted<double> tone{this, "tone"};
    Persisted<double> grain{this, "grain"};
    Persisted<double> sharpnessLuminance{this, "sharpnessLuminance"};
    Persisted<double> unsharpMask{this, "unsharpMask"};
    Persisted<double> unsharpMaskRadius{this, "unsharpMaskRadius"};
    Persisted<double> noiseLevel{this, "noiseLevel"};
    Persisted<double> sharpness{this, "sharpness"};
    // The crop rectangle in image pixels.
    Persisted<double> x{this, "x"};
    Persisted<double> y{this, "y"};
    Persisted<double> width{this, "width"};
    Persisted<double> height{this, "height"};
};

// One saved set of RAW adjustments as JSON text.
class RawAdjustment : public BaseObject {
public:
    static constexpr char typeName[] = "RawAdjustment";
    RawAdjustment();
    ~RawAdjustment() override;
    const ObjectSchema& objectSchema() const override;

    Link<Asset> asset{this, "asset"};
    Persisted<QDateTime> date{this, "date", QDateTime::currentDateTimeUtc()};
    Persisted<QString> comment{this, "comment"};
    // Kept as a plain string, so its JSON content is not checked here.
    Persisted<QString> adjustments{this, "adjustments"};
};

// A node of a classification tree.
class Taxonomy : public BaseObject {
public:
    static constexpr char typeName[] = "Taxonomy";
    Taxonomy();
    ~Taxonomy() override;
    const ObjectSchema& objectSchema() const override;

    // `parent` and `children` are separate properties: a tree edge appears in both only when the
    // caller sets both.
    Link<Taxonomy> parent{this, "parent"};
    Persisted<QString> name{this, "name"};
    Persisted<QString> commonname{this, "commonname"};
    Persisted<QString> comment{this, "comment"};
    Persisted<bool> isLeaf{this, "isLeaf"};
    Persisted<bool> isExpanded{this, "isExpanded"};
    Persisted<bool> isSelected{this, "isSelected"};
    Persisted<bool> isChildSelected{this, "isChildSelected"};
    List<Taxonomy> children{this, "children"};
    // The string "assets" in Asset::taxonomies names this property, so renaming one means changing
    // the other too.
    List<Asset> assets{this, "assets"};
};

// A node of a category tree.
class CategoryNode : public BaseObject {
public:
    static constexpr char typeName[] = "CategoryNode";
    CategoryNode();
    ~CategoryNode() override;
    const ObjectSchema& objectSchema() const override;

    Persisted<QString> name{this, "name"};
    // The only optional string property among the stored classes, so a missing icon name differs
    // from an empty one.
    Persisted<std::optional<QString>> iconName{this, "iconName"};
    Link<CategoryNode> parent{this, "parent"};
    Persisted<bool> isSelected{this, "isSelected"};
    Persisted<bool> isExpanded{this, "isExpanded"};
    Persisted<bool> isChildSelected{this, "isChildSelected"};
    List<CategoryNode> children{this, "children"};
};

// The schemas of every stored class, BaseObject first.
const std::vector<const ObjectSchema*>& storedClasses();

} // namespace library

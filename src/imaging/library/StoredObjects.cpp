/*
 * Supplies each stored class's constructor, destructor and objectSchema() through one macro, each
 * answering schemaOf for its own class, and lists the schemas of every stored class in a vector
 * built on first use.
 */
#include "imaging/library/StoredObjects.h"

namespace library {

// Defined here, where every class is complete, since the members' links and
// lists name the classes they reach.
#define KV_LIBRARY_STORED_CLASS(Class)                                                             \
    Class::Class() = default;                                                                      \
    Class::~Class() = default;                                                                     \
    const ObjectSchema& Class::objectSchema() const {                                              \
        return schemaOf<Class>();                                                                  \
    }
KV_LIBRARY_STORED_CLASS(Asset)
KV_LIBRARY_STORED_CLASS(Adjustment)
KV_LIBRARY_STORED_CLASS(RawAdjustment)
KV_LIBRARY_STORED_CLASS(Taxonomy)
KV_LIBRARY_STORED_CLASS(CategoryNode)
#undef KV_LIBRARY_STORED_CLASS

const std::vector<const ObjectSchema*>& storedClasses() {
    // Built once on the first call, with BaseObject's schema first and then the five stored
    // classes in their declaration order.
    static const std::vector<const ObjectSchema*> classes{
        &schemaOf<BaseObject>(),    &schemaOf<Asset>(),    &schemaOf<Adjustment>(),
        &schemaOf<RawAdjustment>(), &schemaOf<Taxonomy>(), &schemaOf<CategoryNode>()};
    return classes;
}

} // namespace library
